// Maths of the tools library: vectors, 4x4 matrices, quaternions, planes,
// eight-corner bounding boxes and the view-volume and projection helpers.
//
// Row vectors (p' = p x M, translation in the fourth row), products that
// apply the left operand first, a left-handed view space looking down +z,
// angles in radians. Every function works on caller-owned records: no
// state, no allocation, nothing to set up or release. Two functions report
// through the debugger output: the singular-matrix case of the inverse and
// the bad parameters of the slerp.
//
//   D3DTMatrixIdentity                 m = identity
//   D3DTMatrixMultiply                 result = a x b (result may alias a or b)
//   D3DTMatrixTranslate                adds to the translation row
//   D3DTMatrixRotate                   m = m x Rx x Ry x Rz
//   D3DTMatrixInverse                  affine inverse in place; 0 and m unchanged if singular
//   D3DTMatrixLookAt                   view matrix from eye, target, up and roll
//   D3DTMatrixPerspective              projection mapping view z near..far to 0..1
//   D3DTMatrixRotateAxis               m = rotation about an axis (taken as given)
//   D3DTMatrixScale                    scales the diagonal of the upper 3x3
//   D3DTVectorDot / D3DTVectorCross    dot and cross products (cross may alias)
//   D3DTVectorNormalise                unit length; a zero vector is left alone
//   D3DTVectorOrbit                    turns a point about an up axis and its side axis
//   D3DTVectorToAngles                 yaw and pitch of a direction
//   D3DTVectorPerpendicularAxes        up and right axes for a direction
//   D3DTPlaneFromPoints                plane through three points
//   D3DTMatrixQuaternion...            from axis-angle, to matrix, normalise, to
//                                      axis-angle, multiply, slerp
//   D3DTBoundingBoxFromPoints          box around points (count >= 1)
//   D3DTBoundingBoxMerge               box around boxes (count >= 1)
//   D3DTBoundingBoxTransform           corners through a matrix
//   D3DTTransformPoints                points through a matrix
//   D3DTBoundingBoxInFrustum           1 when a box may be visible from a camera
//   D3DTTransformPointsHomogeneous     x, y, w of points through world x view x projection
//   D3DTProjectToScreen                homogeneous vertices to screen coordinates
//   D3DTProjectPoints[Clamped]         the two steps above in one pass
//   D3DTRemoveTrianglesBehindViewer    drops triangles wholly behind the eye
//   D3DTEnvironmentTexCoords           sphere-map coordinates of directions
//   D3DTScreenToWorldAtZ               world x, y at a given z under a screen point
#pragma once

#include "platform/d3dtypes.h"

// ---------------------------------------------------------------- types

// Rotation quaternion, scalar part first; the identity is (1, 0, 0, 0).
typedef struct _QUATERNION {
  float w, x, y, z;
} QUATERNION;

// Points p on the plane satisfy a*p.x + b*p.y + c*p.z + d = 0.
typedef struct _PLANE {
  float a, b, c, d;
} PLANE;

// Axis-aligned box as eight corners: bit 2 of the index selects the
// maximum x, bit 1 the maximum y, bit 0 the maximum z. Corner 0 is the
// minimum, corner 7 the maximum.
typedef struct _BOUNDINGBOX {
  D3DVECTOR corner[8];
} BOUNDINGBOX;

// ---------------------------------------------------------------- matrices

void D3DTMatrixIdentity(D3DMATRIX* m);
void D3DTMatrixMultiply(D3DMATRIX* result, const D3DMATRIX* a, const D3DMATRIX* b);
void D3DTMatrixTranslate(D3DMATRIX* m, float x, float y, float z);
void D3DTMatrixRotate(D3DMATRIX* m, float ax, float ay, float az);
int D3DTMatrixInverse(D3DMATRIX* m);
void D3DTMatrixLookAt(D3DMATRIX* m, const D3DVECTOR* eye, const D3DVECTOR* at,
                      const D3DVECTOR* up, float roll);
void D3DTMatrixPerspective(D3DMATRIX* m, float nearZ, float farZ, float fovX, float fovY);
void D3DTMatrixRotateAxis(D3DMATRIX* m, const D3DVECTOR* axis, float angle);
void D3DTMatrixScale(D3DMATRIX* m, float s);

// ---------------------------------------------------------------- vectors and planes

float D3DTVectorDot(const D3DVECTOR* a, const D3DVECTOR* b);
void D3DTVectorCross(D3DVECTOR* r, const D3DVECTOR* a, const D3DVECTOR* b);
void D3DTVectorNormalise(D3DVECTOR* v);
void D3DTVectorOrbit(const D3DVECTOR* point, const D3DVECTOR* up, float angleUp,
                     float angleSide, D3DVECTOR* out);
void D3DTVectorToAngles(const D3DVECTOR* dir, float* yaw, float* pitch);
void D3DTVectorPerpendicularAxes(const D3DVECTOR* dir, D3DVECTOR* up, D3DVECTOR* right);
void D3DTPlaneFromPoints(PLANE* p, const D3DVECTOR* a, const D3DVECTOR* b, const D3DVECTOR* c);

// ---------------------------------------------------------------- quaternions

void D3DTMatrixQuaternionFromAxisAngle(QUATERNION* q, const D3DVECTOR* axis, float angle);
void D3DTMatrixQuaternionToMatrix(D3DMATRIX* m, const QUATERNION* q);
void D3DTMatrixQuaternionNormalise(QUATERNION* q);
void D3DTMatrixQuaternionToAxisAngle(D3DVECTOR* axis, float* angle, const QUATERNION* q);
void D3DTMatrixQuaternionMultiply(QUATERNION* r, const QUATERNION* a, const QUATERNION* b);
QUATERNION* D3DTMatrixQuaternionSlerp(QUATERNION* r, const QUATERNION* a, const QUATERNION* b,
                                      float t);

// ---------------------------------------------------------------- boxes and point arrays

void D3DTBoundingBoxFromPoints(int count, const D3DVECTOR* points, BOUNDINGBOX* box);
void D3DTBoundingBoxMerge(int count, const BOUNDINGBOX* boxes, BOUNDINGBOX* out);
void D3DTBoundingBoxTransform(const D3DMATRIX* m, const BOUNDINGBOX* in, BOUNDINGBOX* out);
void D3DTTransformPoints(const D3DMATRIX* m, int count, const D3DVECTOR* in, D3DVECTOR* out);

// ---------------------------------------------------------------- view volume
//
// These take one camera description: world matrix W, screen size, eye,
// target, roll, near and far distances and the two fields of view (fovY 0:
// derived from fovX and the aspect ratio). They use T = W x V x P with V the
// look-at view and P the perspective divided by nearZ, so a transformed w
// above 1 lies beyond the near plane.

int D3DTBoundingBoxInFrustum(const D3DMATRIX* world, const BOUNDINGBOX* box, int width, int height,
                             const D3DVECTOR* eye, const D3DVECTOR* target, float roll,
                             float nearZ, float farZ, float fovX, float fovY, int* clipFlag);
void D3DTTransformPointsHomogeneous(const D3DMATRIX* world, int count, const D3DVECTOR* points,
                                   D3DTLVERTEX* out, int width, int height, const D3DVECTOR* eye,
                                   const D3DVECTOR* target, float roll, float nearZ, float farZ,
                                   float fovX, float fovY);
void D3DTProjectToScreen(int count, D3DTLVERTEX* v, int width, int height, float nearZ,
                         float farZ);
void D3DTProjectPoints(const D3DMATRIX* world, int count, const D3DVECTOR* points,
                       D3DTLVERTEX* out, int width, int height, const D3DVECTOR* eye,
                       const D3DVECTOR* target, float roll, float nearZ, float farZ, float fovX,
                       float fovY);
void D3DTProjectPointsClamped(const D3DMATRIX* world, int count, const D3DVECTOR* points,
                              D3DTLVERTEX* out, int width, int height, const D3DVECTOR* eye,
                              const D3DVECTOR* target, float roll, float nearZ, float farZ,
                              float fovX, float fovY);
void D3DTRemoveTrianglesBehindViewer(int vertexCount, D3DTLVERTEX* v, int triangleCount,
                                     WORD* indices, int* newCount);
// vertices: 32-byte records whose last two floats are tu and tv.
void D3DTEnvironmentTexCoords(const D3DMATRIX* world, int count, const D3DVECTOR* dirs,
                              void* vertices, const D3DVECTOR* eye, const D3DVECTOR* target,
                              float roll);
void D3DTScreenToWorldAtZ(float sx, float sy, const D3DMATRIX* world, int width, int height,
                          const D3DVECTOR* eye, const D3DVECTOR* target, float roll, float nearZ,
                          float farZ, float fovX, float fovY, float* outX, float* outY, float z0);
