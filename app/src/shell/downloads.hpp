#pragma once
// Where a page's download is saved: the user's download folder, under the
// name the page suggested, never over a file that is already there.
#include <functional>
#include <string>
#include <string_view>

namespace qv::shell {

// The download folder: the XDG one when set, else "Downloads" in the home
// folder, else the current folder.
std::string download_folder(const char* xdg_download, const char* home);

// The suggested name reduced to one safe path component ("download" when
// nothing is left of it).
std::string download_name(std::string_view suggested);

// folder + "/" + name, or the first free "stem (n).ext" beside it, where ext
// is everything from the name's first dot ("skin (2).skin.json").
std::string free_download_path(const std::string& folder, const std::string& name,
                               const std::function<bool(const std::string&)>& taken);

}  // namespace qv::shell
