#pragma once
// The creation options a raster's writer hands GDAL: none may take a file
// from, or put one in, anywhere but the output directory.
//
// Some drivers take a file's name from an option: the data file beside a
// header (ISIS3 EXTERNAL_FILENAME, PDS4 IMAGE_FILENAME, MRF DATANAME and
// INDEXNAME, HFA DEPENDENT_FILE), a template or a script read into the
// file (TEMPLATE, COMPOSITION_FILE, JAVASCRIPT_FILE, VICAR's LABEL), a
// source to cache (MRF CACHEDSOURCE), or options for a driver inside
// (ISIS3 GEOTIFF_OPTIONS). Such a name resolves against the current
// directory, not the output directory, and the written file would escape
// both the output directory and the job's "whole or not at all". So these
// options are refused whatever their value, as is any whose name ends in
// FILENAME, _FILE, _PATH, _DIR or DIRECTORY, and any option whose text
// holds a path separator or whose value is "..".

#include <string>
#include <vector>

namespace cokmap::mapping {

// Throws RasterSetupError "--co NAME=VALUE: ..." (a usage error) for the
// first option that names a path; `driverName` is GDAL's short name, for
// the message.
void checkCreationOptions(const std::string& driverName, const std::vector<std::string>& options);

}  // namespace cokmap::mapping
