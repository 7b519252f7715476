// The library's error texts, apart from the C interface so that the trace can
// name a result without depending on the rest of the library.
#ifndef VESK_ERRORTEXT_H
#define VESK_ERRORTEXT_H

#include <cstdint>

namespace vesk {

// A short English text for a result code; never null, never freed.
const char *errorText(int32_t code);

} // namespace vesk

#endif
