// The input files of a study: the paths given, directories walked for
// their HAR files, and a list of paths read from a file or standard input.
// Only names are gathered here; nothing is opened but directories, so a
// bad file fails later as that file alone.

#ifndef TOOLS_REPLAY_INPUT_LIST_H_
#define TOOLS_REPLAY_INPUT_LIST_H_

#include <string>
#include <vector>

namespace tambex_replay {

class InputList {
 public:
  // Appends to `*paths`, in order, each of `arguments`: a directory
  // becomes the *.har and *.har.gz files beneath it, at any depth, sorted
  // by path; anything else is kept as given ("-" is standard input).
  // Then, when `files_from` is not empty, the paths it lists, one a line
  // ("-": standard input), blank lines skipped, each taken as above.
  // False with `*error` when the list cannot be read.
  static bool Gather(const std::vector<std::string>& arguments,
                     const std::string& files_from,
                     std::vector<std::string>* paths, std::string* error);

  // Whether `path` names a directory.
  static bool IsDirectory(const std::string& path);
};

}  // namespace tambex_replay

#endif  // TOOLS_REPLAY_INPUT_LIST_H_
