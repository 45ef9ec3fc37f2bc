// A library that holds a block of the static thread-local storage, as many libraries of a host's
// process do (one variable of the initial-exec model puts all of a library's thread-local
// variables there). The late-load check loads several before the plug-in.

extern "C" {

__thread char StaticTlsBlock[256] __attribute__((tls_model("initial-exec")));

__attribute__((visibility("default"))) char* staticTlsBlock() {
  StaticTlsBlock[0] = 1;
  return StaticTlsBlock;
}
}
