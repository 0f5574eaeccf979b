/*
 * Checks that parseDrift turns option texts into a list of terms per variable and that
 * driftOptions writes them back in a form that parses to the same spec. Covariates named by
 * several variables are merged into one list, and malformed or contradictory options are refused
 * with a reason.
 */
#include "variants/drift_spec.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace cokmap::variants {
namespace {

using Options = std::vector<std::string>;

TEST(DriftSpec, OptionsGiveTermsPerVariable) {
  const DriftTerm x{DriftKind::X, "", ""}, y{DriftKind::Y, "", ""}, xx{DriftKind::XX, "", ""};
  const DriftTerm elev{DriftKind::Covariate, "elev", "dem.tif"};
  const DriftTerm field{DriftKind::Covariate, "elev", ""};
  struct Case {
    Options options;
    std::vector<std::vector<DriftTerm>> terms;
    Options written;
  };
  // The outer list of terms has an entry per variable, empty where no option applies. Options are
  // written back without a number when both variables share their terms, else one per variable
  // that has terms: "x,y" with "1:elev=dem.tif" becomes "1:elev=dem.tif" and "2:x,y".
  const Case cases[] = {
      {{}, {{}, {}}, {}},
      {{"x,y"}, {{x, y}, {x, y}}, {"x,y"}},
      {{"x2,x"}, {{xx, x}, {xx, x}}, {"x2,x"}},
      {{"elev=dem.tif"}, {{elev}, {elev}}, {"elev=dem.tif"}},
      {{"2:elev"}, {{}, {field}}, {"2:elev"}},
      // A later option for one variable overrides the one for all.
      {{"x,y", "1:elev=dem.tif"}, {{elev}, {x, y}}, {"1:elev=dem.tif", "2:x,y"}},
  };
  for (const Case& c : cases) {
    const DriftSpec spec = parseDrift(c.options, 2);
    EXPECT_EQ(spec.terms, c.terms) << c.options.size();
    EXPECT_EQ(driftOptions(spec), c.written);
    EXPECT_EQ(parseDrift(driftOptions(spec), 2), spec);
  }
}

TEST(DriftSpec, CovariatesAreDistinctAndTakeTheirRaster) {
  // Variable 1 names elev without a raster and variable 2 supplies it; the merged entry keeps its
  // first position and gains dem.tif.
  const DriftSpec spec = parseDrift(Options{"1:elev,x", "2:elev=dem.tif,slope=s.tif"}, 2);
  const std::vector<DriftTerm> covariates = spec.covariates();
  ASSERT_EQ(covariates.size(), 2u);
  EXPECT_EQ(covariates[0].name, "elev");
  EXPECT_EQ(covariates[0].raster, "dem.tif");
  EXPECT_EQ(covariates[1].name, "slope");
}

TEST(DriftSpec, RefusesWhatIsNoDrift) {
  const std::pair<Options, std::string> cases[] = {
      {{"3x"}, "'3x' is not a term"},
      {{"x^2"}, "'x^2' is not a term"},
      {{"x,,y"}, "an empty term"},
      {{"x,x"}, "'x' is given twice"},
      {{"3:x"}, "variable 3 is not in the deck (1 to 2)"},
      {{"a:x"}, "'a' is not a variable number"},
      {{"elev="}, "names no raster"},
      {{"1:elev=a.tif", "2:elev=b.tif"}, "given two rasters"},
  };
  for (const auto& [options, why] : cases) {
    try {
      parseDrift(options, 2);
      // Reached when parseDrift accepts the options; each list here has an entry, so front() is
      // valid.
      ADD_FAILURE() << options.front();
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace cokmap::variants
