// The scene's materials and the textures they name.
//
// Every slot combination that the renderer distinguishes occurs at least
// once; "New-floor" stands at indices 1 and 41 (the later one is the one a
// lookup by name finds). Eleven materials carry moving light-map layers
// (pool caustics, cloud shadows) that the event script scrolls; the other
// light-mapped materials carry maps baked from the scene's lights.
#include <cstdio>

#include "content/scene_author.h"

namespace content {

namespace {

// Registers a texture request under its name and hands the name back, so that one expression both
// requests the painting and fills a material slot. The map keeps one request per name: a second
// call with the same name replaces the whole earlier request, tint and seed included, for every
// material that uses it.
std::string Tex(SceneModel& s, const std::string& name, Look look, int size,
                uint32_t tint = 0xFFFFFF, uint32_t seed = 0, TextureFile file = TextureFile::Dds) {
  // Fields not set below, shape among them, keep what TextureRequest gives them by default. The
  // file kind comes from the argument, not from the extension, so a name ending in .bmp still
  // carries TextureFile::Dds unless the caller says otherwise.
  TextureRequest r;
  r.name = name;
  r.look = look;
  r.size = size;
  r.file = file;
  r.tint = tint;
  r.seed = seed;
  s.textures[name] = r;
  return name;
}

// A colour BMP with its "_A" alpha companion.
std::string AlphaTex(SceneModel& s, const std::string& stem, Look look, uint32_t tint,
                     uint32_t seed) {
  // Mask and colour get the same seed, and the mask takes the colour's look as its shape. The stem
  // "palmleaf" with Look::Grass gives palmleaf_A.bmp, an AlphaMask shaped as Grass, and
  // palmleaf.bmp, painted as tinted Grass.
  Tex(s, stem + "_A.bmp", Look::AlphaMask, 128, 0xFFFFFF, seed, TextureFile::Bmp);
  // This has to follow the Tex call, which stores a fresh request and would wipe a shape set
  // before it.
  s.textures[stem + "_A.bmp"].shape = look;
  // Just the colour name is returned; the caller writes the "_A.bmp" name into kOpacity itself,
  // and it must match the one built above.
  return Tex(s, stem + ".bmp", look, 128, tint, seed, TextureFile::Bmp);
}

// Requests a height map for the bump slot: the look is HeightMap and the surface to imitate goes
// into shape, set after Tex for the same reason as in AlphaTex. The stem "stone" returns
// "stone_B.bmp".
std::string Height(SceneModel& s, const std::string& stem, Look shape, uint32_t seed) {
  Tex(s, stem + "_B.bmp", Look::HeightMap, 128, 0xFFFFFF, seed, TextureFile::Bmp);
  s.textures[stem + "_B.bmp"].shape = shape;
  return stem + "_B.bmp";
}

// Appends a bake group and returns its index, which materials later keep in MaterialData::bake.
// Groups are only appended here, so an index handed out earlier stays right; inserting or removing
// one afterwards would point materials at the wrong map.
int AddBake(SceneModel& s, const std::string& texture, BakeKind kind, Vec3 origin, Vec3 u, Vec3 v,
            Vec3 n, bool outdoor, int size = 128) {
  BakeGroup g;
  g.texture = texture;
  g.kind = kind;
  g.origin = origin;
  g.axisU = u;
  g.axisV = v;
  g.normal = n;
  g.outdoor = outdoor;
  g.size = size;
  s.bakeGroups.push_back(g);
  return int(s.bakeGroups.size()) - 1;
}

// Appends a material and returns a reference into s.materials. The next call may reallocate the
// vector and leave that reference dangling, so callers finish one material before they ask for
// another. What the caller leaves alone keeps the struct's defaults, such as a tile of 40 and no
// bake group; the ambient does not, since 0xFF505050 replaces the struct's 0xFF404040.
MaterialData& Mat(SceneModel& s, const std::string& name, uint32_t ambient = 0xFF505050) {
  s.materials.push_back(MaterialData());
  MaterialData& m = s.materials.back();
  m.name = name;
  m.ambient = ambient;
  return m;
}

// A moving light-map layer: tiled in world space, scrolled by the script.
void Layer(SceneModel& s, MaterialData& m, const std::string& texture, Look look, uint32_t seed,
           float tile) {
  // The layer takes the same slot as a baked map, so a material has one or the other, and a later
  // Baked or Layer call on it would replace this texture.
  m.textures[kLightMap] = Tex(s, texture, look, 128, 0xFFFFFF, seed);
  // With -1 the light-map slot is filled but belongs to no bake group, which tells a moving layer
  // from a baked map.
  m.bake = -1;
  m.layerTile = tile;
  // The script knows the material by name, so the name must already be set, as Mat does. The list
  // keeps the order of the calls.
  s.scrollingMaterials.push_back(m.name);
}

// Names and group indices that several materials use. The strings are filled by SharedTextures and
// the integers by BakeGroups; the integers have no initial value, so reading one before BakeGroups
// has run is undefined.
struct Shared {
  std::string detailStone, detailMarble, detailPool, specMarble, specMetal, envHall, envSky,
      envChrome;
  std::string bStone, bMarble, bColumn, bWall, bTiles, bBronze, bGold, bBark;
  int gFloor, gCeiling, gWallL, gWallR, gFront, gBack, gColumns, gPlaza, gTerrace, gArchL, gArchR,
      gSteps;
};

// Requests the textures that many materials share, once each, and keeps their names. The material
// functions then copy a name from t instead of calling Tex again, so a change of tint or seed here
// reaches all of them.
void SharedTextures(SceneModel& s, Shared& t) {
  t.detailStone = Tex(s, "detail_stone.bmp", Look::Detail, 128, 0xFFFFFF, 1);
  t.detailMarble = Tex(s, "detail_marble.bmp", Look::Detail, 128, 0xFFFFFF, 2);
  t.detailPool = Tex(s, "Poolfloor_DETAIL2.bmp", Look::Detail, 128, 0xFFFFFF, 3);
  t.specMarble = Tex(s, "spec_marble.bmp", Look::Specular, 128, 0xFFFFFF, 4);
  t.specMetal = Tex(s, "spec_metal.bmp", Look::Specular, 128, 0xFFFFFF, 5);
  t.envHall = Tex(s, "env_hall.bmp", Look::Reflection, 256, 0xFFFFFF, 6);
  t.envSky = Tex(s, "env_sky.bmp", Look::Sky, 256, 0xFFFFFF, 7);
  t.envChrome = Tex(s, "chrome_env.bmp", Look::Reflection, 128, 0xD0D8E8, 8);
  t.bStone = Height(s, "stone", Look::Stone, 11);
  t.bMarble = Height(s, "marble", Look::Marble, 12);
  t.bColumn = Height(s, "column", Look::Marble, 13);
  t.bWall = Height(s, "wall", Look::Plaster, 14);
  t.bTiles = Height(s, "tiles", Look::Tiles, 15);
  t.bBronze = Height(s, "bronze", Look::Metal, 16);
  t.bGold = Height(s, "gold", Look::Gold, 17);
  t.bBark = Height(s, "bark", Look::Wood, 18);
}

// Creates the light maps' groups. A planar group spans P = origin + s*axisU + t*axisV with s and t
// from 0 to 1: on the floor, s = t = 0.5 gives (0, 0.3, L/2), the middle of the hall. The six
// planes of the hall's shell lie 0.3 units (3 cm once the scene is in metres) inside it, shifted
// along their normals. The s axis runs along x or z; t runs along z on horizontal planes and up y
// on walls.
void BakeGroups(SceneModel& s, Shared& t) {
  float W = kHallHalfWidth, L = kHallLength, H = kHallHeight;
  t.gFloor = AddBake(s, "a0080.bmp", BakeKind::Planar, Vec3(-W, 0.3f, 0), Vec3(2 * W, 0, 0),
                     Vec3(0, 0, L), Vec3(0, 1, 0), false);
  t.gCeiling = AddBake(s, "a0081.bmp", BakeKind::Planar, Vec3(-W, H - 0.3f, 0), Vec3(2 * W, 0, 0),
                       Vec3(0, 0, L), Vec3(0, -1, 0), false, 64);
  t.gWallL = AddBake(s, "a0082.bmp", BakeKind::Planar, Vec3(-W + 0.3f, 0, 0), Vec3(0, 0, L),
                     Vec3(0, H, 0), Vec3(1, 0, 0), false);
  t.gWallR = AddBake(s, "a0083.bmp", BakeKind::Planar, Vec3(W - 0.3f, 0, 0), Vec3(0, 0, L),
                     Vec3(0, H, 0), Vec3(-1, 0, 0), false);
  t.gFront = AddBake(s, "a0084.bmp", BakeKind::Planar, Vec3(-W, 0, 0.3f), Vec3(2 * W, 0, 0),
                     Vec3(0, H, 0), Vec3(0, 0, 1), false, 64);
  t.gBack = AddBake(s, "a0085.bmp", BakeKind::Planar, Vec3(-W, 0, L - 0.3f), Vec3(2 * W, 0, 0),
                    Vec3(0, H, 0), Vec3(0, 0, -1), false, 64);
  // A cylinder group needs no plane, hence the empty vectors: the place and size of each column
  // come from its CylinderCell.
  t.gColumns = AddBake(s, "a0086.bmp", BakeKind::Cylinder, Vec3(), Vec3(), Vec3(), Vec3(), false);
  // AddBake has no argument for this, so it is set through the returned index. Four cells a side
  // make a 4 x 4 atlas with room for 16 cylinders; more columns need a larger value, which leaves
  // fewer texels for each.
  s.bakeGroups[t.gColumns].cells = 4;
  // The plaza reaches from z = -170 to the front of the hall at z = 0, and the terrace below from
  // the back at z = L to L + 140. Both are flagged outdoor, so the sun and the sky light them too.
  t.gPlaza = AddBake(s, "a0087.bmp", BakeKind::Planar, Vec3(-160, 0.3f, -170), Vec3(320, 0, 0),
                     Vec3(0, 0, 170), Vec3(0, 1, 0), true);
  t.gTerrace = AddBake(s, "a0088.bmp", BakeKind::Planar, Vec3(-200, 0.3f, L), Vec3(400, 0, 0),
                       Vec3(0, 0, 140), Vec3(0, 1, 0), true);
  // The two arch planes stand at x = -70 and x = 70 and face each other across the middle of the
  // hall.
  t.gArchL = AddBake(s, "a0089.bmp", BakeKind::Planar, Vec3(-70, 0, 0), Vec3(0, 0, L),
                     Vec3(0, H, 0), Vec3(1, 0, 0), false, 64);
  t.gArchR = AddBake(s, "a0090.bmp", BakeKind::Planar, Vec3(70, 0, 0), Vec3(0, 0, L),
                     Vec3(0, H, 0), Vec3(-1, 0, 0), false, 64);
  // One horizontal plane at y = 4 serves the whole flight of steps. Its footprint, z from -80 to
  // -40, lies within the plaza's, but the steps get a map of their own.
  t.gSteps = AddBake(s, "a0091.bmp", BakeKind::Planar, Vec3(-150, 4, -80), Vec3(300, 0, 0),
                     Vec3(0, 0, 40), Vec3(0, 1, 0), true, 64);
}

// The counterpart of Layer for static light: it ties the material to a bake group and copies the
// group's file name into the light-map slot. The index is used unchecked, so BakeGroups must have
// run. The name is not added to s.textures, because the baker supplies this image instead of the
// painter. Several materials may share one group and so one map.
void Baked(MaterialData& m, const SceneModel& s, int group) {
  m.bake = group;
  m.textures[kLightMap] = s.bakeGroups[group].texture;
}

// Materials 0 to 19: the named ones and one of every slot combination.
void CoreMaterials(SceneModel& s, Shared& t) {
  // The letters in the notes beside the materials stand for slots: A ambient, D diffuse, P
  // specular, N shininess, L light map, B bump, T detail, E environment, R refraction. The pointer
  // m is aimed anew by every Mat call below, because the old one may dangle once the vector grows.
  MaterialData* m = &Mat(s, "Default-stone");  // 0: markers fall back to it
  m->textures[kDiffuse] = Tex(s, "sandstone01.bmp", Look::Stone, 256, 0xE8D0A8, 20);
  m = &Mat(s, "New-floor");  // 1
  m->textures[kDiffuse] = Tex(s, "marble_white.bmp", Look::Marble, 256, 0xF4F0EA, 21);
  Baked(*m, s, t.gFloor);
  // A repeat every 20 author units, which is 2 m in the finished scene. Materials that set no tile
  // repeat every 40 units, or 4 m.
  m->tile = 20;
  m = &Mat(s, "Floor01");  // 2: D P L T B E, caustics
  m->textures[kDiffuse] = Tex(s, "Tfloor.bmp", Look::Tiles, 256, 0xE0E8F0, 22);
  m->textures[kSpecular] = t.specMarble;
  m->textures[kDetail] = t.detailPool;
  m->textures[kBump] = t.bTiles;
  m->textures[kEnvironment] = t.envHall;
  // Seed 31 and one repeat of the caustics every 90 units. The pool's layers repeat every 40 to 90
  // units, several times the 16 to 40 of the stone beneath.
  Layer(s, *m, "caustic01.bmp", Look::Caustics, 31, 90);
  m->tile = 20;
  m = &Mat(s, "Material #423");  // 3: D L T
  m->textures[kDiffuse] = Tex(s, "Finalwall02.bmp", Look::Plaster, 256, 0xE8DCC8, 23);
  m->textures[kDetail] = t.detailPool;
  Baked(*m, s, t.gFront);
  m = &Mat(s, "water", 0xFF606870);  // 4: D E R, the pool
  m->textures[kDiffuse] = Tex(s, "pool512.bmp", Look::Water, 512, 0xFFFFFF, 24);
  m->textures[kEnvironment] = Tex(s, "ref256.bmp", Look::Reflection, 256, 0xFFFFFF, 25);
  m->textures[kRefraction] = Tex(s, "new-pool-bottom.bmp", Look::PoolFloor, 256, 0xFFFFFF, 26);
  // One repeat covers 2 * kPoolX units, so the picture stretches with that constant instead of
  // keeping a fixed size.
  m->tile = 2 * kPoolX;
  m = &Mat(s, "Cloudmap", 0xFFFFFFFF);  // 5: A D P N L, the sky
  m->textures[kAmbient] = Tex(s, "orangecloud.bmp", Look::Cloud, 256, 0xFFC890, 27);
  m->textures[kDiffuse] = Tex(s, "horizon.bmp", Look::Sky, 256, 0xFFFFFF, 28);
  m->textures[kSpecular] = Tex(s, "horizonAlpha.bmp", Look::AlphaMask, 128, 0xFFFFFF, 29);
  m->textures[kShininess] = Tex(s, "whitecloudAlpha.bmp", Look::AlphaMask, 256, 0xFFFFFF, 30);
  // Set directly and not through Layer, so bake and layerTile keep their defaults. The scroll
  // entry therefore has to be added by hand on the next line.
  m->textures[kLightMap] = Tex(s, "whitecloud.bmp", Look::Cloud, 256, 0xFFFFFF, 31);
  // Floor01 is already in the list by now, so the sky is inserted at the front to come first. With
  // the eleven layered materials the finished list holds twelve names.
  s.scrollingMaterials.insert(s.scrollingMaterials.begin(), "Cloudmap");
  m = &Mat(s, "Reflection_Chromic");  // 6: E only
  m->textures[kEnvironment] = t.envChrome;
  m = &Mat(s, "Column-shaft");  // 7: D B
  m->textures[kDiffuse] = Tex(s, "column_marble.bmp", Look::Marble, 256, 0xEDE6DA, 32);
  m->textures[kBump] = t.bColumn;
  m = &Mat(s, "Bronze-brazier");  // 8: D E
  m->textures[kDiffuse] = Tex(s, "bronze.bmp", Look::Metal, 128, 0xC08850, 33);
  m->textures[kEnvironment] = t.envHall;
  m->tile = 20;
  m = &Mat(s, "Marble-polished");  // 9: D P E
  m->textures[kDiffuse] = Tex(s, "marble_green.bmp", Look::Marble, 256, 0x90B8A0, 34);
  m->textures[kSpecular] = t.specMarble;
  m->textures[kEnvironment] = t.envHall;
  m = &Mat(s, "Column-fluted");  // 10: D B E
  m->textures[kDiffuse] = Tex(s, "marble_pink.bmp", Look::Marble, 256, 0xE8C8C0, 35);
  m->textures[kBump] = t.bColumn;
  m->textures[kEnvironment] = t.envHall;
  m = &Mat(s, "Wall-hall");  // 11: D L B
  m->textures[kDiffuse] = Tex(s, "wall_plaster.bmp", Look::Plaster, 256, 0xE6D6B8, 36);
  m->textures[kBump] = t.bWall;
  Baked(*m, s, t.gWallL);
  m = &Mat(s, "Pool-wall");  // 12: D T B L, caustics
  m->textures[kDiffuse] = Tex(s, "mosaic_blue.bmp", Look::PoolFloor, 256, 0xB0D0F0, 37);
  m->textures[kDetail] = t.detailPool;
  m->textures[kBump] = t.bTiles;
  Layer(s, *m, "caustic02.bmp", Look::Caustics, 32, 60);
  m->tile = 24;
  m = &Mat(s, "Gold-capital");  // 13: D B E P
  m->textures[kDiffuse] = Tex(s, "capital_gold.bmp", Look::Gold, 128, 0xFFD070, 38);
  m->textures[kBump] = t.bGold;
  m->textures[kEnvironment] = t.envHall;
  m->textures[kSpecular] = t.specMetal;
  m->tile = 20;
  m = &Mat(s, "Marble-detail");  // 14: D B E T
  m->textures[kDiffuse] = Tex(s, "marble_black.bmp", Look::Marble, 256, 0x605860, 39);
  m->textures[kBump] = t.bMarble;
  m->textures[kEnvironment] = t.envHall;
  m->textures[kDetail] = t.detailMarble;
  m = &Mat(s, "Floor-mosaic");  // 15: D L B E T
  m->textures[kDiffuse] = Tex(s, "mosaic.bmp", Look::PoolFloor, 256, 0xF0E0C0, 40);
  m->textures[kBump] = t.bTiles;
  m->textures[kEnvironment] = t.envHall;
  m->textures[kDetail] = t.detailStone;
  Baked(*m, s, t.gFloor);
  m = &Mat(s, "Pool-statue");  // 16: D L P B E T, caustics
  m->textures[kDiffuse] = Tex(s, "marble_statue.bmp", Look::Marble, 256, 0xF8F4F0, 41);
  m->textures[kSpecular] = t.specMarble;
  m->textures[kBump] = t.bMarble;
  m->textures[kEnvironment] = t.envHall;
  m->textures[kDetail] = t.detailMarble;
  Layer(s, *m, "caustic04.bmp", Look::Caustics, 34, 50);
  m->tile = 20;
  m = &Mat(s, "rain_curtain", 0xFF303840);  // 17: rain, D L A
  m->textures[kDiffuse] = Tex(s, "rain_streaks.bmp", Look::Water, 128, 0xC0D0E0, 42);
  // This fills the light-map slot with a painted texture, without Layer or Baked: no bake group is
  // tied to it and the script's scroll list does not get this material.
  m->textures[kLightMap] = Tex(s, "rain_light.bmp", Look::Caustics, 64, 0x8090A0, 43);
  m->textures[kAmbient] = Tex(s, "rain_ambient.bmp", Look::Cloud, 64, 0x808890, 44);
  m = &Mat(s, "2Xbeam05");  // 18: drawn at double brightness
  m->textures[kDiffuse] = Tex(s, "wood_beam.bmp", Look::Wood, 256, 0x906040, 45);
  Baked(*m, s, t.gCeiling);
  m = &Mat(s, "Statue-polished");  // 19: D P B E T
  m->textures[kDiffuse] = Tex(s, "marble_red.bmp", Look::Marble, 256, 0xC07060, 46);
  m->textures[kSpecular] = t.specMarble;
  m->textures[kBump] = t.bMarble;
  m->textures[kEnvironment] = t.envHall;
  m->textures[kDetail] = t.detailMarble;
}

// Materials 20 to 40: the pool, the hall and the outside's scrolled layers.
void HallMaterials(SceneModel& s, Shared& t) {
  // CoreMaterials adds exactly twenty materials, so this one lands at index 20. Adding or removing
  // one in either function shifts every later index, those in the notes included.
  MaterialData* m = &Mat(s, "Pool-coping");  // 20: D L, caustics
  m->textures[kDiffuse] = Tex(s, "marble_cream.bmp", Look::Marble, 256, 0xF0E4CC, 50);
  Layer(s, *m, "caustic05.bmp", Look::Caustics, 35, 70);
  m->tile = 16;
  m = &Mat(s, "Column-pool");  // 21: D L B, caustics
  m->textures[kDiffuse] = Tex(s, "marble_vein.bmp", Look::Marble, 256, 0xE0E8F0, 51);
  m->textures[kBump] = t.bColumn;
  Layer(s, *m, "caustic03.bmp", Look::Caustics, 33, 40);
  m = &Mat(s, "Column-hall");  // 22: D L, cylinder atlas
  m->textures[kDiffuse] = Tex(s, "column_sand.bmp", Look::Stone, 256, 0xF0DEC0, 52);
  // The column map is an atlas, so a mesh with this material also needs its own cell number in
  // MeshData::cell. Column-base below draws on the same atlas and needs one as well.
  Baked(*m, s, t.gColumns);
  m = &Mat(s, "Column-base");  // 23: D L B
  m->textures[kDiffuse] = Tex(s, "marble_base.bmp", Look::Marble, 256, 0xD8D0C8, 53);
  m->textures[kBump] = t.bMarble;
  Baked(*m, s, t.gColumns);
  m = &Mat(s, "Wall-hall-right");  // 24: D L B
  // Wall-hall has already requested this texture, so the name is enough. Calling Tex again with
  // other values would repaint the left wall too. The other plain names in this file work the same
  // way and rely on a Tex or AlphaTex call elsewhere in it.
  m->textures[kDiffuse] = "wall_plaster.bmp";
  m->textures[kBump] = t.bWall;
  Baked(*m, s, t.gWallR);
  m = &Mat(s, "Wall-back");  // 25: D L
  m->textures[kDiffuse] = Tex(s, "wall_ochre.bmp", Look::Plaster, 256, 0xD8B890, 54);
  Baked(*m, s, t.gBack);
  m = &Mat(s, "Ceiling-coffer");  // 26: D L
  m->textures[kDiffuse] = Tex(s, "ceiling_coffer.bmp", Look::Plaster, 256, 0xE0D8F0, 55);
  Baked(*m, s, t.gCeiling);
  m = &Mat(s, "Ceiling-rosette");  // 27: D B
  m->textures[kDiffuse] = Tex(s, "rosette_gold.bmp", Look::Gold, 128, 0xF0C060, 56);
  m->textures[kBump] = t.bGold;
  m = &Mat(s, "Arch-left");  // 28: D L
  m->textures[kDiffuse] = Tex(s, "arch_stone.bmp", Look::Stone, 256, 0xF0E0C8, 57);
  Baked(*m, s, t.gArchL);
  m = &Mat(s, "Arch-right");  // 29: D L T
  m->textures[kDiffuse] = "arch_stone.bmp";
  m->textures[kDetail] = t.detailStone;
  Baked(*m, s, t.gArchR);
  m = &Mat(s, "Frieze");  // 30: D B
  m->textures[kDiffuse] = Tex(s, "frieze.bmp", Look::Stone, 256, 0xC8A878, 58);
  m->textures[kBump] = t.bStone;
  m = &Mat(s, "Brazier-stand");  // 31: D B E P
  m->textures[kDiffuse] = Tex(s, "brass.bmp", Look::Metal, 128, 0xD0A860, 59);
  m->textures[kBump] = t.bBronze;
  m->textures[kEnvironment] = t.envHall;
  m->textures[kSpecular] = t.specMetal;
  m->tile = 20;
  m = &Mat(s, "Coals");  // 32: D
  m->textures[kDiffuse] = Tex(s, "coals.bmp", Look::Stone, 64, 0x803020, 60);
  m = &Mat(s, "Door-wood");  // 33: D B
  m->textures[kDiffuse] = Tex(s, "wood_door.bmp", Look::Wood, 256, 0x805838, 61);
  m->textures[kBump] = t.bBark;
  m = &Mat(s, "Bench-marble");  // 34: D L B E T (baked on the floor map)
  m->textures[kDiffuse] = "marble_white.bmp";
  m->textures[kBump] = t.bMarble;
  m->textures[kEnvironment] = t.envHall;
  m->textures[kDetail] = t.detailMarble;
  // The floor's projection axes have no vertical part, so a bench takes the light of the floor
  // spot straight below it, whatever its height.
  Baked(*m, s, t.gFloor);
  m = &Mat(s, "Floor-border");  // 35: D L T B
  m->textures[kDiffuse] = Tex(s, "marble_border.bmp", Look::Marble, 256, 0xB09070, 62);
  m->textures[kDetail] = t.detailMarble;
  m->textures[kBump] = t.bTiles;
  Baked(*m, s, t.gFloor);
  m = &Mat(s, "Pilaster");  // 36: D L B
  m->textures[kDiffuse] = "column_sand.bmp";
  m->textures[kBump] = t.bColumn;
  // Pilasters reuse the wall's own map, so each side needs its material: this one fits the left
  // wall and Pilaster-right the right one.
  Baked(*m, s, t.gWallL);
  m = &Mat(s, "Pilaster-right");  // 37: D L B
  m->textures[kDiffuse] = "column_sand.bmp";
  m->textures[kBump] = t.bColumn;
  Baked(*m, s, t.gWallR);
  m = &Mat(s, "Urn-bronze");  // 38: D P E
  m->textures[kDiffuse] = "bronze.bmp";
  m->textures[kSpecular] = t.specMetal;
  m->textures[kEnvironment] = t.envSky;
  m->tile = 20;
  m = &Mat(s, "Gold-ornament");  // 39: D B E P
  m->textures[kDiffuse] = "capital_gold.bmp";
  m->textures[kBump] = t.bGold;
  m->textures[kEnvironment] = t.envSky;
  m->textures[kSpecular] = t.specMetal;
  m->tile = 10;
  m = &Mat(s, "Floor-inlay");  // 40: D L B E T
  m->textures[kDiffuse] = Tex(s, "marble_inlay.bmp", Look::Marble, 256, 0xC8D0E8, 63);
  m->textures[kBump] = t.bTiles;
  m->textures[kEnvironment] = t.envHall;
  m->textures[kDetail] = t.detailMarble;
  Baked(*m, s, t.gFloor);
  m = &Mat(s, "New-floor");  // 41: the one a lookup by name finds
  m->textures[kDiffuse] = Tex(s, "marble_floor2.bmp", Look::Marble, 256, 0xE8E0D4, 64);
  m->textures[kBump] = t.bTiles;
  Baked(*m, s, t.gFloor);
  m->tile = 20;
}

// Materials from 42: the outside.
void OutsideMaterials(SceneModel& s, Shared& t) {
  // The six cloud-shadow materials of this function share this ambient, whose components 60, 58
  // and 50 are uneven where Mat's default is an even 50.
  MaterialData* m = &Mat(s, "Sand-floor", 0xFF605850);  // cloud shadows
  m->textures[kDiffuse] = Tex(s, "sand01.bmp", Look::Sand, 256, 0xF0D0A0, 70);
  m->textures[kDetail] = t.detailStone;
  // Cloud shadows repeat every 500 to 1500 units, 50 to 150 m, far wider than the caustics. Here
  // one shadow repeat spans 7.5 repeats of the sand, whose tile is 120.
  Layer(s, *m, "cloudshadow01.bmp", Look::CloudShadow, 81, 900);
  m->tile = 120;
  m = &Mat(s, "Avenue-paving", 0xFF605850);
  m->textures[kDiffuse] = Tex(s, "paving.bmp", Look::Tiles, 256, 0xE0C8A0, 71);
  m->textures[kBump] = t.bStone;
  Layer(s, *m, "cloudshadow02.bmp", Look::CloudShadow, 82, 700);
  m->tile = 40;
  m = &Mat(s, "Statue-stone", 0xFF605850);
  m->textures[kDiffuse] = Tex(s, "statue_stone.bmp", Look::Stone, 256, 0xE8D8B8, 72);
  m->textures[kDetail] = t.detailStone;
  m->textures[kBump] = t.bStone;
  Layer(s, *m, "cloudshadow03.bmp", Look::CloudShadow, 83, 500);
  m->tile = 24;
  m = &Mat(s, "Column-portico", 0xFF605850);
  m->textures[kDiffuse] = "column_sand.bmp";
  m->textures[kBump] = t.bColumn;
  Layer(s, *m, "cloudshadow04.bmp", Look::CloudShadow, 84, 600);
  m = &Mat(s, "Wall-outer", 0xFF605850);
  m->textures[kDiffuse] = Tex(s, "sandstone02.bmp", Look::Stone, 256, 0xE0C498, 73);
  Layer(s, *m, "cloudshadow05.bmp", Look::CloudShadow, 85, 700);
  m->tile = 50;
  m = &Mat(s, "Pyramid", 0xFF605850);
  m->textures[kDiffuse] = Tex(s, "pyramid_stone.bmp", Look::Stone, 256, 0xE8C890, 74);
  m->textures[kDetail] = t.detailStone;
  Layer(s, *m, "cloudshadow06.bmp", Look::CloudShadow, 86, 1500);
  m->tile = 150;
  m = &Mat(s, "Plaza-stone");
  m->textures[kDiffuse] = Tex(s, "plaza.bmp", Look::Tiles, 256, 0xE8D8C0, 75);
  m->textures[kBump] = t.bTiles;
  // From here on the outside materials use baked maps or none at all; Plaza-stone, Terrace-floor
  // and Portico-steps are the baked ones.
  Baked(*m, s, t.gPlaza);
  m->tile = 30;
  m = &Mat(s, "Terrace-floor");
  m->textures[kDiffuse] = Tex(s, "terrace.bmp", Look::Tiles, 256, 0xD8C8B0, 76);
  m->textures[kDetail] = t.detailStone;
  Baked(*m, s, t.gTerrace);
  m->tile = 30;
  m = &Mat(s, "Portico-steps");
  m->textures[kDiffuse] = "sandstone01.bmp";
  Baked(*m, s, t.gSteps);
  m = &Mat(s, "Roof-tiles");
  m->textures[kDiffuse] = Tex(s, "roof_tiles.bmp", Look::Tiles, 256, 0xB06040, 77);
  m->textures[kBump] = t.bTiles;
  m->tile = 30;
  m = &Mat(s, "Balustrade");
  m->textures[kDiffuse] = "marble_cream.bmp";
  m->textures[kBump] = t.bMarble;
  m = &Mat(s, "Obelisk");
  m->textures[kDiffuse] = Tex(s, "obelisk.bmp", Look::Stone, 256, 0xA89078, 78);
  m->textures[kBump] = t.bStone;
  m = &Mat(s, "Obelisk-tip");
  m->textures[kDiffuse] = "capital_gold.bmp";
  m->textures[kEnvironment] = t.envSky;
  m = &Mat(s, "Pyramid-cap");
  m->textures[kDiffuse] = "capital_gold.bmp";
  m->textures[kSpecular] = t.specMetal;
  m->textures[kEnvironment] = t.envSky;
  m = &Mat(s, "Palm-trunk");
  m->textures[kDiffuse] = Tex(s, "palm_bark.bmp", Look::Wood, 128, 0x8A6A48, 79);
  m->textures[kBump] = t.bBark;
  m->tile = 20;
  m = &Mat(s, "Palm-leaf");
  // AlphaTex requests both files but returns the colour one. The opacity name on the next line is
  // spelled out by hand, so renaming the stem means changing both lines; Grille and Ivy follow the
  // same pattern.
  m->textures[kDiffuse] = AlphaTex(s, "palmleaf", Look::Grass, 0x70A050, 90);
  m->textures[kOpacity] = "palmleaf_A.bmp";
  m->tile = 30;
  m = &Mat(s, "Grass-verge");
  m->textures[kDiffuse] = Tex(s, "grass01.bmp", Look::Grass, 256, 0x90B060, 80);
  m->tile = 60;
  m = &Mat(s, "Hills", 0xFF807060);
  m->textures[kDiffuse] = Tex(s, "hills.bmp", Look::Sand, 256, 0xC8A078, 87);
  // One repeat every 800 units, or 80 m, the widest diffuse tile in this file.
  m->tile = 800;
  m = &Mat(s, "Hall-door-frame");
  m->textures[kDiffuse] = "frieze.bmp";
  m->textures[kBump] = t.bStone;
  m->textures[kEnvironment] = t.envSky;
  m->textures[kSpecular] = t.specMarble;
  m = &Mat(s, "Grille", 0xFF404040);
  m->textures[kDiffuse] = AlphaTex(s, "grille", Look::Metal, 0x605040, 91);
  m->textures[kOpacity] = "grille_A.bmp";
  m->tile = 20;
  m = &Mat(s, "Ivy");
  m->textures[kDiffuse] = AlphaTex(s, "ivy", Look::Grass, 0x507838, 92);
  m->textures[kOpacity] = "ivy_A.bmp";
  m->tile = 20;
}

// Variants that give the many objects their own looks: statues, floor
// tiles, wall panels, banners.
void VariantMaterials(SceneModel& s, Shared& t) {
  // The tints are shared by three loops: statues take entries 0 to 2, floor tiles 4 and 5, and
  // wall panels 0 and 5.
  static const uint32_t kStoneTints[12] = {0xF0E0C8, 0xE8D0B0, 0xD8C8B8, 0xF4ECE0, 0xC8B8A8,
                                           0xE0C8A8, 0xB8C0C8, 0xF0D8C0, 0xD0B898, 0xE8E0D8,
                                           0xC0A890, 0xF8F0E8};
  char name[64], tex[64];
  // Twelve statue materials share a few textures. The first three request their own, statue01.bmp
  // to statue03.bmp; the rest name existing ones, so no statue04.bmp is requested although tex is
  // formatted on every pass. For example, i = 3 takes statue01.bmp, i = 4 marble_statue.bmp and i
  // = 5 statue_stone.bmp.
  for (int i = 0; i < 12; ++i) {
    snprintf(name, sizeof name, "Statue%02d", i + 1);
    snprintf(tex, sizeof tex, "statue%02d.bmp", i + 1);
    MaterialData& m = Mat(s, name, 0xFF605850);
    bool marble = i % 3 == 0;
    // Tex changes s.textures and leaves s.materials alone, so the reference m is still good after
    // the call.
    m.textures[kDiffuse] =
        i < 3 ? Tex(s, tex, marble ? Look::Marble : Look::Stone, 256, kStoneTints[i], 100 + i)
              : std::string(i % 3 == 0 ? "statue01.bmp" : i % 2 ? "statue_stone.bmp" : "marble_statue.bmp");
    m.textures[kBump] = marble ? t.bMarble : t.bStone;
    // Steps of 3 for marble and 4 for the extras have no common factor, so the twelve statues mix
    // them fully. Marble falls on i = 0, 3, 6 and 9, which gives two plain ones, one with
    // reflections (6) and one with detail (9).
    if (i % 4 == 1) m.textures[kDetail] = t.detailStone;
    if (i % 4 == 2) {
      m.textures[kEnvironment] = t.envSky;
      m.textures[kSpecular] = t.specMarble;
    }
    m.tile = 20;
  }
  for (int i = 0; i < 8; ++i) {
    snprintf(name, sizeof name, "Floor-tile%02d", i + 1);
    snprintf(tex, sizeof tex, "floor_tile%02d.bmp", i + 1);
    MaterialData& m = Mat(s, name);
    // The first two tiles get their own marble. After that, odd i takes marble_white.bmp, i = 2
    // and 6 take marble_inlay.bmp, and i = 4 takes marble_floor2.bmp.
    m.textures[kDiffuse] = i < 2 ? Tex(s, tex, Look::Marble, 256, kStoneTints[i + 4], 120 + i)
                                 : std::string(i % 2 ? "marble_white.bmp" : i % 4 == 2 ? "marble_inlay.bmp" : "marble_floor2.bmp");
    if (i % 2) m.textures[kBump] = t.bTiles;
    if (i >= 6) m.textures[kDetail] = t.detailMarble;
    // All eight tiles share the floor's map. The projection goes by position, so the light runs on
    // unbroken from one tile material to the next.
    Baked(m, s, t.gFloor);
    m.tile = 20;
  }
  for (int i = 0; i < 8; ++i) {
    snprintf(name, sizeof name, "Wall-panel%02d", i + 1);
    snprintf(tex, sizeof tex, "wall_panel%02d.bmp", i + 1);
    MaterialData& m = Mat(s, name);
    // Two panels are painted with tints 0 and 5, from (i * 5) % 12; the others alternate between
    // the plaster textures of Material #423 (even i) and Wall-back (odd i).
    m.textures[kDiffuse] =
        i < 2 ? Tex(s, tex, Look::Plaster, 256, kStoneTints[(i * 5) % 12], 130 + i)
              : std::string(i % 2 ? "wall_ochre.bmp" : "Finalwall02.bmp");
    if (i % 2 == 0) m.textures[kBump] = t.bWall;
    // Wall-panel01 to 04 use the left wall's map and 05 to 08 the right wall's, so a panel has to
    // hang on the side its number belongs to.
    Baked(m, s, i < 4 ? t.gWallL : t.gWallR);
  }
  static const uint32_t kBannerTints[6] = {0xA02020, 0x2040A0, 0xC09020,
                                           0x207040, 0x803080, 0xC05020};
  for (int i = 0; i < 6; ++i) {
    snprintf(name, sizeof name, "Banner%02d", i + 1);
    // No extension here, unlike in the loops above, because AlphaTex appends "_A.bmp" and ".bmp"
    // to the stem itself.
    snprintf(tex, sizeof tex, "banner%02d", i + 1);
    MaterialData& m = Mat(s, name);
    // Banner01 alone has an opacity mask. Banner02 and 03 have their own opaque textures, and the
    // last three reuse those: 04 and 06 take banner02.bmp, 05 takes banner03.bmp.
    if (i == 0) {
      m.textures[kDiffuse] = AlphaTex(s, tex, Look::Plaster, kBannerTints[i], 140 + i);
      m.textures[kOpacity] = std::string(tex) + "_A.bmp";
    } else if (i < 3) {
      m.textures[kDiffuse] = Tex(s, std::string(tex) + ".bmp", Look::Plaster, 128, kBannerTints[i], 140 + i);
    } else {
      m.textures[kDiffuse] = i % 2 ? "banner02.bmp" : "banner03.bmp";
    }
    m.tile = 30;
  }
  // Four urns cover every pairing of two textures with and without bump: odd i is bronze, even i
  // green marble, and the last two add the bronze height map. The names share the 2X prefix of
  // 2Xbeam05.
  for (int i = 0; i < 4; ++i) {
    snprintf(name, sizeof name, "2XUrn%02d", i + 1);
    MaterialData& m = Mat(s, name);
    m.textures[kDiffuse] = i % 2 ? "bronze.bmp" : "marble_green.bmp";
    m.textures[kEnvironment] = t.envSky;
    if (i >= 2) m.textures[kBump] = t.bBronze;
    m.tile = 20;
  }
}

}  // namespace

// Fills the scene's materials, painted texture requests, bake groups and scroll list. The order
// matters twice: t must be complete before a material reads it, and the material functions fix the
// indices by running in turn, 0 to 19, 20 to 41, 42 to 62 and 63 to 100. That holds for a scene
// with no materials yet; a second call would append everything again.
void Author_Materials(SceneModel& s) {
  Shared t;
  SharedTextures(s, t);
  BakeGroups(s, t);
  CoreMaterials(s, t);
  HallMaterials(s, t);
  OutsideMaterials(s, t);
  VariantMaterials(s, t);
}

}  // namespace content
