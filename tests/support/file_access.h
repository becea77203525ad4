// Makes a file's mode count for a test that runs as root: the calling
// thread gives up, for the life of the object, the capabilities that let
// root read and write any file whatever its mode (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH), so that a store made unreadable or read-only with
// chmod is refused as it would be for the cashier's own user. They are put
// back when the object ends. Capabilities belong to each thread: threads
// started meanwhile by the calling thread inherit the lowered set, others
// keep theirs. For a user without these capabilities it changes nothing.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qd::test {

class WithoutFileOverride {
 public:
  WithoutFileOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;  // the calling thread
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) lowered[cap / 32].effective &= ~(1u << (cap % 32));
    lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutFileOverride() {
    if (lowered_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  WithoutFileOverride(const WithoutFileOverride&) = delete;
  WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

}  // namespace qd::test
