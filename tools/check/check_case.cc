/*
 * Builds the list of cases once, on first use, by letting each group's function append its own;
 * the order of the calls is the order of the cases, and AllGroups() follows it.
 */
#include "check_case.h"

namespace tambex_check {

const std::vector<CheckCase>& AllCases() {
  static const std::vector<CheckCase> cases = [] {
    std::vector<CheckCase> all;
    AddOfferCases(&all);
    AddCompressedCases(&all);
    AddEdgeCases(&all);
    AddStopCases(&all);
    AddBoundCases(&all);
    AddRobustnessCases(&all);
    AddMeaningCases(&all);
    return all;
  }();
  return cases;
}

const std::vector<std::string>& AllGroups() {
  static const std::vector<std::string> groups = {
      "offer",  "compressed", "edge",   "stops",
      "bounds", "robustness", "meaning"};
  return groups;
}

}  // namespace tambex_check
