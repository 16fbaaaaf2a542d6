/*
 * Chooses where a page's download is saved: the folder from the environment values, a file name
 * cut down to a single component with no control bytes or leading dots, and a path that the
 * caller's taken test reports free, found by numbering copies.
 */
#include "shell/downloads.hpp"

namespace qv::shell {

std::string download_folder(const char* xdg_download, const char* home) {
  if (xdg_download && *xdg_download) return xdg_download;
  if (home && *home) return std::string(home) + "/Downloads";
  return ".";
}

std::string download_name(std::string_view suggested) {
  auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  // A leading dot would hide the file; dots alone name no file.
  auto start = name.find_first_not_of(". ");
  if (start == std::string::npos) return "download";
  return name.substr(start);
}

std::string free_download_path(const std::string& folder, const std::string& name,
                               const std::function<bool(const std::string&)>& taken) {
  std::string path = folder + "/" + name;
  if (!taken(path)) return path;
  // The name is split at its first dot, so "skin.skin.json" becomes "skin (2).skin.json", then
  // "(3)", and so on.
  auto dot = name.find('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 2;; ++n) {
    path = folder + "/" + stem + " (" + std::to_string(n) + ")" + ext;
    if (!taken(path)) return path;
  }
}

}  // namespace qv::shell
