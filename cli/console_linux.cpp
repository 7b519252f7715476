#include "console.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace vesk::cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void onInterrupt(int) { g_interrupted = 1; }

} // namespace

// The local encoding here is the locale's, UTF-8 on every system we support;
// what is not UTF-8 is escaped by the caller.
std::string localToUtf8(const char *text) { return text; }

void writeOut(const std::string &utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stdout); }

void writeErr(const std::string &utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stderr); }

bool setEnvironment(const char *name, const char *value) { return setenv(name, value, 1) == 0; }

void catchInterrupt()
{
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

bool interrupted() { return g_interrupted != 0; }

} // namespace vesk::cli
