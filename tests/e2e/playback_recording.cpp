/*
 * Flattens the current take of a saved scene into key times and vectors grouped by node name.
 * LoadRecording picks the take, then copies its span and its first layer's curves, and Node looks
 * up the result.
 */
#include "playback_recording.h"

#include "orhost/scene_file.h"

#include <stdexcept>

namespace playback {

// The reference points into the map, so it holds only while this Recording lives.
const NodeKeys& Recording::Node(const std::string& name) const
{
    const auto found = nodes.find(name);
    if (found == nodes.end()) throw std::out_of_range("the recording has no keys for node " + name);
    return found->second;
}

Recording LoadRecording(const std::string& scenePath)
{
    const orhost::Expected<orhost::SceneDocument> loaded = orhost::LoadSceneFile(scenePath);
    if (!loaded) throw std::runtime_error("cannot load " + scenePath + ": " + loaded.message);
    const orhost::SceneDocument& scene = *loaded;
    const orhost::SceneTake* take = nullptr;
    for (const orhost::SceneTake& candidate : scene.takes)
        if (candidate.name == scene.currentTake) take = &candidate;
    if (!take || take->layers.empty()) throw std::runtime_error(scenePath + " has no current take with a base layer");

    Recording recording;
    recording.startTicks = take->startTicks;
    recording.stopTicks = take->stopTicks;
    for (const orhost::SceneCurve& curve : take->layers.front().curves) {
        NodeKeys& node = recording.nodes[curve.node];
        for (const orhost::SceneKey& key : curve.keys) {
            // Time and value are appended together, so index k means the same key in both vectors.
            node.timeTicks.push_back(key.timeTicks);
            node.values.emplace_back(key.values[0], key.values[1], key.values[2]);
        }
    }
    return recording;
}

}  // namespace playback
