// The library's own messages (about the trace) on the standard error output,
// one whole line per call. On Windows the text is UTF-8: a console is given
// its characters, a file or a pipe the UTF-8 bytes, as vesk-cli writes its own
// lines there, so a redirected stream holds one encoding. Elsewhere the bytes
// go out as they are. One implementation per system.
#ifndef VESK_STDERRTEXT_H
#define VESK_STDERRTEXT_H

#include <string>

namespace vesk {

void sayOnStderr(const std::string &line);

} // namespace vesk

#endif
