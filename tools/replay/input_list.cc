/*
 * Turns arguments and a list file into one flat list of input paths. Gather hands each path to
 * Add, which keeps it or has Walk replace a directory by the HAR files below it. Paths are
 * appended and duplicates kept, so a file named twice is listed twice.
 */
#include "input_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>

namespace tambex_replay {

namespace {

// The size test comes first, as the subtraction would wrap for a text shorter than the tail.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsHarName(const std::string& name) {
  return EndsWith(name, ".har") || EndsWith(name, ".har.gz");
}

// The HAR files under `directory`, sorted by path. An unreadable
// subdirectory is kept as a path of its own, which then fails alone.
void Walk(const std::string& directory, std::vector<std::string>* out) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    out->push_back(directory);
    return;
  }
  std::vector<std::string> files, directories;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path =
        EndsWith(directory, "/") ? directory + name : directory + "/" + name;
    struct stat info;
    // stat follows links, so a link is judged by its target; an entry it cannot resolve, such as a
    // dangling link, is left out.
    if (stat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      directories.push_back(path);
    } else if (IsHarName(name)) {
      files.push_back(path);
    }
  }
  // Closed before the recursion, so a deep tree holds one directory open at a time.
  closedir(dir);
  // Files and subdirectories in one order of paths, as `find | sort` has.
  files.insert(files.end(), directories.begin(), directories.end());
  std::sort(files.begin(), files.end());
  for (const std::string& path : files) {
    if (InputList::IsDirectory(path)) {
      Walk(path, out);
    } else {
      out->push_back(path);
    }
  }
}

void Add(const std::string& path, std::vector<std::string>* out) {
  // "-" means standard input even if a directory has that name.
  if (path != "-" && InputList::IsDirectory(path)) {
    Walk(path, out);
  } else {
    out->push_back(path);
  }
}

}  // namespace

bool InputList::IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool InputList::Gather(const std::vector<std::string>& arguments,
                       const std::string& files_from,
                       std::vector<std::string>* paths, std::string* error) {
  for (const std::string& argument : arguments) Add(argument, paths);
  if (files_from.empty()) return true;
  std::ifstream file;
  std::istream* list = &std::cin;
  if (files_from != "-") {
    file.open(files_from);
    if (!file) {
      *error = files_from + ": cannot read the list of files";
      return false;
    }
    list = &file;
  }
  std::string line;
  while (std::getline(*list, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    Add(line, paths);
  }
  // A list read to its end also sets the fail bit, so only the bad bit tells a read error. Paths
  // added before it stay in `*paths`.
  if (list->bad()) {
    *error = (files_from == "-" ? std::string("standard input") : files_from) +
             ": cannot read the list of files";
    return false;
  }
  return true;
}

}  // namespace tambex_replay
