# Writes the header that tells the program what the font it ships looks like:
# its size and SHA-256, or a size of -1 when the build made no font.
#   cmake -DFONT=<font.ttf> -DOUT=<shippedfont.h> -P fontdigest.cmake
if(EXISTS "${FONT}")
    file(SIZE "${FONT}" size)
    file(SHA256 "${FONT}" digest)
else()
    set(size -1)
    set(digest "")
endif()
string(CONFIGURE [=[
// Made by fontdigest.cmake from the font this build ships.
#ifndef VESK_SHIPPEDFONT_H
#define VESK_SHIPPEDFONT_H

constexpr long long kShippedFontSize = @size@;
constexpr char kShippedFontSha256[] = "@digest@";

#endif
]=] text @ONLY)
# Rewritten only when it changes, so the programs are rebuilt only then.
if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
    file(WRITE "${OUT}" "${text}")
endif()
