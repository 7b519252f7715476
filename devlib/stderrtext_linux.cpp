/*
 * Writes the text to stderr by length, null bytes included, adding no line break.
 */
#include "stderrtext.h"

#include <cstdio>

namespace vesk {

void sayOnStderr(const std::string &line) { std::fwrite(line.data(), 1, line.size(), stderr); }

} // namespace vesk
