// The operating-system user's folders, all by one rule: the XDG variable when
// it holds an absolute path (the base-directory rules ignore a relative one),
// else the usual place in the home directory. The home directory is $HOME
// when absolute, else this user's entry in the password database. Each gives
// "" when no folder can be named (no home directory at all).
//
// The downloads folder is read as xdg-user-dirs names it: between the
// variable and the home directory comes the user's own choice in
// user-dirs.dirs of the configuration folder (lines such as
// XDG_DOWNLOAD_DIR="$HOME/Téléchargements", the last one winning; a value
// neither absolute nor under "$HOME" is skipped, as xdg-user-dirs does).
// Only named here; whoever writes into it makes it when it is missing.
//
// Read at each call (nothing cached); safe from any thread as long as no
// thread changes the environment meanwhile.
#pragma once

#include <string>

namespace qd::utils {

std::string HomeDir();
std::string UserConfigDir();     // $XDG_CONFIG_HOME, else ~/.config
std::string UserDataDir();       // $XDG_DATA_HOME, else ~/.local/share
std::string UserDownloadsDir();  // $XDG_DOWNLOAD_DIR, else user-dirs.dirs, else ~/Downloads

}  // namespace qd::utils
