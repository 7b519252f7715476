#include "portnode.h"

namespace vesk {

// A COM port has an access list, not an owner and a mode; Windows' own
// "access denied" says all a user can act on.
bool findPortNode(const char *, PortNode &) { return false; }

} // namespace vesk
