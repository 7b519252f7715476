#ifndef VESK_CLI_PRINTABLE_H
#define VESK_CLI_PRINTABLE_H

#include <string>

namespace vesk::cli {

// A device's texts and the port folder's names go to the user's terminal:
// control bytes in them could retitle, recolour or clear it. Those are shown
// as \xNN instead: C0 and DEL, and C1 both as raw bytes and as UTF-8
// (U+0080..U+009F). Everything else, valid UTF-8 included, is kept.
std::string printable(const char *text);

} // namespace vesk::cli

#endif // VESK_CLI_PRINTABLE_H
