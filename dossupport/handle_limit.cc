// The file handle limit module of handle_limit.h, through the DOS layer's
// set-handle-count call (67h). Nothing has to be undone at exit on the
// host, so the module installs no exit procedure.
#include "dossupport/handle_limit.h"

#include "platform/dos/dos.h"

namespace dossupport {

bool RaiseHandleLimit() {
  return platform::dos::SetHandleCount(kHandleCount).ok();
}

}  // namespace dossupport
