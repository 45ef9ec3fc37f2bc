// Another library of a host's process with windows of its own, which takes X errors the plain
// way: when its window opens, its handler goes over the process's current one and passes every
// error on to the one it found; when the window closes, the one it found is put back, whatever is
// on top by then. The editor's error tests load it beside the plug-in and unload it.

#include <X11/Xlib.h>

namespace {

XErrorHandler Found = nullptr;
int Heard = 0;

int onError(Display* display, XErrorEvent* event) {
  ++Heard;
  return Found ? Found(display, event) : 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void otherWindowOpens() { Found = XSetErrorHandler(&onError); }

__attribute__((visibility("default"))) void otherWindowCloses() {
  XSetErrorHandler(Found);
  Found = nullptr;
}

// The errors its handler has heard.
__attribute__((visibility("default"))) int otherErrorsHeard() { return Heard; }
}
