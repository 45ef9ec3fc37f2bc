#pragma once

#include <cstdint>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qeltest {

// While it lives, file permissions hold for the calling thread, as for any user: a superuser's
// thread (tests may run as root) puts aside the capabilities that override them, and takes them
// back at the end. Capabilities belong to a thread, so the file calls under test run on this one.
class PermissionsHold {
public:
  PermissionsHold() {
    m_header.version = _LINUX_CAPABILITY_VERSION_3;
    m_header.pid = 0;
    if (::syscall(SYS_capget, &m_header, m_saved) != 0)
      return;
    __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
    uint32_t const overriding = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    lowered[0].effective &= ~overriding;
    m_set = ::syscall(SYS_capset, &m_header, lowered) == 0;
  }
  PermissionsHold(PermissionsHold const&) = delete;
  PermissionsHold& operator=(PermissionsHold const&) = delete;
  ~PermissionsHold() {
    if (m_set)
      ::syscall(SYS_capset, &m_header, m_saved);
  }
  // False when the thread's capabilities could not be read or lowered.
  bool isSet() const { return m_set; }

private:
  __user_cap_header_struct m_header{};
  __user_cap_data_struct m_saved[2]{};
  bool m_set = false;
};

} // namespace qeltest
