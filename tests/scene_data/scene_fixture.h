// Scenes shared by the scene data tests: the full authored scene (built
// once) and a one-mesh scene made by hand.
#pragma once

#include <vector>

#include "content/scene_model.h"

const content::SceneModel& FullScene();
const std::vector<uint8_t>& FullSceneBytes();
content::SceneModel TinyScene();
