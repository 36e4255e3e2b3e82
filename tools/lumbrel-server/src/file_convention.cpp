/*
 * Works out, from a file's extension and the scene's metadata, how to turn its coordinates into
 * the server's frame, how long a unit is and whether ticks count frames. Only FBX reads the
 * metadata; the other branches fill in fixed values. The FBX axes are checked and built into a
 * rotation first, so a bad set throws before the text for the operator is made. The length stays 0
 * where no unit is known, and the caller must handle that.
 */
#include "file_convention.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace lumbrel::server {
namespace {

std::string LowerExtension(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

int MetadataInt(const aiScene& scene, const char* key, int fallback)
{
    // Get succeeds only if the key exists and its stored type matches the argument, so a missing
    // or differently typed entry yields the fallback.
    int value = fallback;
    if (scene.mMetaData && scene.mMetaData->Get(key, value)) return value;
    return fallback;
}

double MetadataReal(const aiScene& scene, const char* key, double fallback)
{
    if (!scene.mMetaData) return fallback;
    float single = 0;
    // Get does not convert between float and double, so both are tried.
    if (scene.mMetaData->Get(key, single)) return single;
    double twice = 0;
    if (scene.mMetaData->Get(key, twice)) return twice;
    return fallback;
}

// Y up to Z up: +90 degrees about X.
const Eigen::Quaterniond kYUpToServer(Eigen::AngleAxisd(EIGEN_PI / 2, Eigen::Vector3d::UnitX()));

// FBX's GlobalSettings name the file axes that are right (Coord), up and front; in the
// Y-up frame they are X, Y and Z. Maya's default (X, Y, Z, all positive) is the identity.
Eigen::Quaterniond FbxAxesToYUp(const aiScene& scene)
{
    const int axes[3] = {MetadataInt(scene, "CoordAxis", 0), MetadataInt(scene, "UpAxis", 1),
                         MetadataInt(scene, "FrontAxis", 2)};
    const int signs[3] = {MetadataInt(scene, "CoordAxisSign", 1), MetadataInt(scene, "UpAxisSign", 1),
                          MetadataInt(scene, "FrontAxisSign", 1)};
    // Each row picks the file axis that supplies right, up or front. A Z-up file with right 0 (+),
    // up 2 (+) and front 1 (-) gives rows (1,0,0), (0,0,1), (0,-1,0): file Z lands on Y, and
    // kYUpToServer then carries it back to Z.
    Eigen::Matrix3d toYUp = Eigen::Matrix3d::Zero();
    for (int row = 0; row < 3; ++row) {
        if (axes[row] < 0 || axes[row] > 2 || (signs[row] != 1 && signs[row] != -1))
            throw std::runtime_error("its FBX axes (right " + std::to_string(axes[0]) + ", up " +
                                     std::to_string(axes[1]) + ", front " + std::to_string(axes[2]) + ") are not axes");
        toYUp(row, axes[row]) = signs[row];
    }
    // With one signed 1 per row the determinant is 1 for a rotation, -1 for a mirrored set and 0
    // when two rows name the same axis, so 0.5 parts the first from the rest.
    if (toYUp.determinant() < 0.5)
        throw std::runtime_error("its FBX axes (right " + std::to_string(axes[0]) + ", up " + std::to_string(axes[1]) +
                                 ", front " + std::to_string(axes[2]) +
                                 ") are not a right-handed set; the stream has no mirror");
    return Eigen::Quaterniond(toYUp);
}

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

const char* AxisName(int axis) { return axis == 0 ? "X" : axis == 1 ? "Y" : "Z"; }

}  // namespace

FileConvention ConventionOf(const aiScene& scene, const std::string& path)
{
    const std::string extension = LowerExtension(path);
    FileConvention convention;
    convention.toServer = kYUpToServer;
    // The field has no default, and the branches that know no unit leave this 0 in place.
    convention.millimetresPerUnit = 0;
    if (extension == ".fbx") {
        convention.toServer = kYUpToServer * FbxAxesToYUp(scene);
        const int up = MetadataInt(scene, "UpAxis", 1);
        convention.up = std::string(MetadataInt(scene, "UpAxisSign", 1) < 0 ? "-" : "") + AxisName(up) +
                        " up (FBX axes)";
        // FBX's unit scale is centimetres per unit.
        const double centimetres = MetadataReal(scene, "UnitScaleFactor", 1);
        // A unit of 2.54 cm becomes 25.4 mm. Zero, negative or non-finite scales keep the 0 set
        // above, so only the text tells of them.
        if (std::isfinite(centimetres) && centimetres > 0) {
            convention.millimetresPerUnit = centimetres * 10;
            convention.unit = "FBX unit " + Number(centimetres) + " cm";
        } else {
            convention.unit = "FBX unit scale " + Number(centimetres) + " is no length";
        }
        convention.ticksAreFrames = true;
    } else if (extension == ".gltf" || extension == ".glb") {
        convention.up = "Y up (glTF)";
        convention.millimetresPerUnit = 1000;
        convention.unit = "glTF metres";
    } else if (extension == ".dae") {
        convention.up = "Y up (Collada, its up axis applied on reading)";
        convention.millimetresPerUnit = 1000;
        convention.unit = "Collada metres, its unit applied on reading";
    } else if (extension == ".md5mesh" || extension == ".md5anim") {
        convention.up = "Z up (MD5, turned to Y up on reading)";
        convention.unit = "MD5 states no unit";
        convention.ticksAreFrames = true;
    } else if (extension == ".bvh") {
        convention.up = "Y up (BVH)";
        convention.unit = "BVH states no unit";
        convention.ticksAreFrames = true;
    } else {
        convention.up = "Y up (taken as the importer's frame)";
        convention.unit = "no unit stated";
    }
    return convention;
}

}  // namespace lumbrel::server
