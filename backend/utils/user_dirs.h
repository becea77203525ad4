// The operating-system user's folders, all by one rule: the XDG variable when
// it holds an absolute path (the base-directory rules ignore a relative one),
// else the usual place in the home directory. The home directory is $HOME
// when absolute, else this user's entry in the password database. Each gives
// "" when no folder can be named (no home directory at all).
//
// Read at each call (nothing cached); safe from any thread as long as no
// thread changes the environment meanwhile.
#pragma once

#include <string>

namespace qd::utils {

std::string HomeDir();
std::string UserConfigDir();     // $XDG_CONFIG_HOME, else ~/.config
std::string UserDataDir();       // $XDG_DATA_HOME, else ~/.local/share
std::string UserDownloadsDir();  // $XDG_DOWNLOAD_DIR, else ~/Downloads

}  // namespace qd::utils
