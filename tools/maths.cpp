// Vector, matrix, quaternion, plane and bounding-box maths.
#include "tools/maths.h"

#include <cmath>
#include <cstring>

#include "platform/win32.h"

// ================================================================ constants

// A determinant this small relative to the magnitude of its terms is noise.
static const double kSingularRatio = 1e-15;
// Below this distance (1 - cos) the slerp blends linearly: cheaper and
// steady for quaternions within 60 degrees of each other.
static const float kSlerpLinearThreshold = 0.5f;
// Below this the axis of a quaternion is undefined; keep the raw vector.
static const float kAxisEpsilon = 0.0005f;
// Byte offset of tu in the 32-byte vertex records of the environment mapping.
static const size_t kVertexStride = 32;
// The two floats written here fill bytes 24 to 31, the end of a record, so the first 24 bytes of
// each vertex stay untouched.
static const size_t kVertexTexCoordOffset = 24;

// ================================================================ helpers

static D3DVECTOR Vec(float x, float y, float z) {
  D3DVECTOR v = {x, y, z};
  return v;
}

static D3DVECTOR Sub(const D3DVECTOR& a, const D3DVECTOR& b) {
  return Vec(a.x - b.x, a.y - b.y, a.z - b.z);
}

// p x M for a point (w = 1), fourth column ignored.
static D3DVECTOR TransformPoint(const D3DMATRIX& m, const D3DVECTOR& p) {
  return Vec(p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41,
             p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
             p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43);
}

// Clip-space x, y and w of a point: first, second and fourth columns.
static void ClipXYW(const D3DMATRIX& t, const D3DVECTOR& p, float* x, float* y, float* w) {
  *x = p.x * t._11 + p.y * t._21 + p.z * t._31 + t._41;
  *y = p.x * t._12 + p.y * t._22 + p.z * t._32 + t._42;
  *w = p.x * t._14 + p.y * t._24 + p.z * t._34 + t._44;
}

// The corner index is a bit pattern: 4 selects the high x, 2 the high y, 1 the high z. Corner 0 is
// therefore the minimum, corner 7 the maximum, and corner 5 is (hi.x, lo.y, hi.z).
// D3DTBoundingBoxMerge relies on this order.
static void BoxFromMinMax(const D3DVECTOR& lo, const D3DVECTOR& hi, BOUNDINGBOX* box) {
  for (int i = 0; i < 8; i++) {
    box->corner[i].x = (i & 4) ? hi.x : lo.x;
    box->corner[i].y = (i & 2) ? hi.y : lo.y;
    box->corner[i].z = (i & 1) ? hi.z : lo.z;
  }
}

// lo and hi must already hold a real point, as both callers ensure by seeding them from the first
// element; otherwise the starting values would become part of the box.
static void ExtendMinMax(const D3DVECTOR& p, D3DVECTOR* lo, D3DVECTOR* hi) {
  if (p.x < lo->x) lo->x = p.x;
  if (p.y < lo->y) lo->y = p.y;
  if (p.z < lo->z) lo->z = p.z;
  if (p.x > hi->x) hi->x = p.x;
  if (p.y > hi->y) hi->y = p.y;
  if (p.z > hi->z) hi->z = p.z;
}

// T = W x LookAt(eye, target, roll) x (perspective / nearZ). The
// projection is sparse, so the view is scaled into it column by column.
static void BuildViewVolume(D3DMATRIX* t, const D3DMATRIX* world, int width, int height,
                            const D3DVECTOR* eye, const D3DVECTOR* target, float roll,
                            float nearZ, float farZ, float fovX, float fovY) {
  // A zero fovY means "derive it from the aspect ratio". The angle itself is scaled: a fovX of 1.0
  // at 640 x 480 gives 0.75 radians.
  if (fovY == 0.0f) fovY = fovX * (float)height / (float)width;
  // Dividing the whole projection by nearZ makes w equal to view depth / nearZ, so w is exactly 1
  // on the near plane. With nearZ = 2, a point 6 units deep gets w = 3. The w > 1 and w <= 1 tests
  // elsewhere depend on this scaling.
  const float p11 = 1.0f / (nearZ * tanf(fovX * 0.5f));
  const float p22 = 1.0f / (nearZ * tanf(fovY * 0.5f));
  const float p33 = farZ / (nearZ * (farZ - nearZ));
  const float p34 = 1.0f / nearZ;
  const float p43 = -farZ / (farZ - nearZ);
  D3DMATRIX v;
  D3DTMatrixLookAt(&v, eye, target, nullptr, roll);
  float rows[4][4];
  memcpy(rows, &v, sizeof(rows));
  for (float* r : rows) {
    // Both values are saved first because r[2] is overwritten before the new r[3] is computed from
    // the old z. The view's w column is zero except in the last row, so p43 contributes to the
    // translation row alone.
    float z = r[2], w = r[3];
    r[0] *= p11;
    r[1] *= p22;
    r[2] = z * p33 + w * p43;
    r[3] = z * p34;
  }
  memcpy(&v, rows, sizeof(rows));
  D3DTMatrixMultiply(t, world, &v);
}

// The rhw field temporarily holds w itself, not its reciprocal, and sz is left unwritten. ToScreen
// later turns both into their final values.
static void WriteHomogeneous(const D3DMATRIX& t, int count, const D3DVECTOR* points,
                             D3DTLVERTEX* out) {
  for (int i = 0; i < count; i++) ClipXYW(t, points[i], &out[i].sx, &out[i].sy, &out[i].rhw);
}

// Perspective divide and viewport mapping of one vertex holding w in rhw.
static void ToScreen(D3DTLVERTEX* v, int halfW, int halfH, float depthScale) {
  // Must run once per vertex, since it replaces w by 1/w; w must not be zero. With halfW = 320, x
  // = 1 and w = 2 the result is sx = 320 + 320 * 0.5 = 480.
  float rhw = 1.0f / v->rhw;
  v->rhw = rhw;
  v->sx = (float)halfW + (float)halfW * rhw * v->sx;
  // Subtracted because clip-space y points up while screen y grows downwards.
  v->sy = (float)halfH - (float)halfH * rhw * v->sy;
  // Depth follows from w alone, so no clip-space z is needed. For nearZ = 1 and farZ = 100 the
  // scale is 100/99: w = 1 gives 0 and w = 100 gives 0.99 * 100/99 = 1.
  v->sz = (1.0f - rhw) * depthScale;
}

static void ProjectAll(const D3DMATRIX* world, int count, const D3DVECTOR* points,
                       D3DTLVERTEX* out, int width, int height, const D3DVECTOR* eye,
                       const D3DVECTOR* target, float roll, float nearZ, float farZ, float fovX,
                       float fovY, int clampW) {
  D3DMATRIX t;
  BuildViewVolume(&t, world, width, height, eye, target, roll, nearZ, farZ, fovX, fovY);
  float depthScale = farZ / (farZ - nearZ);
  for (int i = 0; i < count; i++) {
    ClipXYW(t, points[i], &out[i].sx, &out[i].sy, &out[i].rhw);
    // Points nearer than the near plane, or behind the eye, are treated as if w were 1. The divide
    // then stays finite and sz becomes 0, while x and y keep their unclamped clip values.
    if (clampW && out[i].rhw < 1.0f) out[i].rhw = 1.0f;
    // The halves are integer divisions, so an odd width of 641 is centred on 320.
    ToScreen(&out[i], width / 2, height / 2, depthScale);
  }
}

// Reads rhw as w, so it is valid after the homogeneous transform and before ToScreen. A w of at
// most 1 places the vertex on the near plane or on the viewer's side of it.
static int IsBehindViewer(const D3DTLVERTEX* v, int vertexCount, WORD index) {
  // An index outside the array is not ours to judge: keep its triangle.
  return index < vertexCount && v[index].rhw <= 1.0f;
}

// ================================================================ matrices

void D3DTMatrixIdentity(D3DMATRIX* m) {
  memset(m, 0, sizeof(*m));
  m->_11 = m->_22 = m->_33 = m->_44 = 1.0f;
}

// Points are row vectors, so the product applies a first and b second. Working on copies lets
// result be the same matrix as a or b, which D3DTMatrixRotate and BuildViewVolume use.
void D3DTMatrixMultiply(D3DMATRIX* result, const D3DMATRIX* a, const D3DMATRIX* b) {
  float A[4][4], B[4][4], R[4][4];
  memcpy(A, a, sizeof(A));
  memcpy(B, b, sizeof(B));
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      R[r][c] = A[r][0] * B[0][c] + A[r][1] * B[1][c] + A[r][2] * B[2][c] + A[r][3] * B[3][c];
  memcpy(result, R, sizeof(R));
}

// For a matrix whose fourth column is (0, 0, 0, 1), this equals multiplying by a translation on
// the right: the shift happens after everything m already does.
void D3DTMatrixTranslate(D3DMATRIX* m, float x, float y, float z) {
  m->_41 += x;
  m->_42 += y;
  m->_43 += z;
}

// Appends turns about x, then y, then z, to what m already does, so an existing translation is
// rotated too. Positive angles in radians take +y towards +z, +z towards +x and +x towards +y
// respectively.
void D3DTMatrixRotate(D3DMATRIX* m, float ax, float ay, float az) {
  D3DMATRIX r;
  float c = cosf(ax), s = sinf(ax);
  D3DTMatrixIdentity(&r);
  r._22 = c, r._23 = s, r._32 = -s, r._33 = c;
  D3DTMatrixMultiply(m, m, &r);
  c = cosf(ay), s = sinf(ay);
  // r is reset before each axis, since cells set for the previous turn would otherwise remain in
  // the next one.
  D3DTMatrixIdentity(&r);
  r._11 = c, r._13 = -s, r._31 = s, r._33 = c;
  D3DTMatrixMultiply(m, m, &r);
  c = cosf(az), s = sinf(az);
  D3DTMatrixIdentity(&r);
  r._11 = c, r._12 = s, r._21 = -s, r._22 = c;
  D3DTMatrixMultiply(m, m, &r);
}

// Inverts an affine matrix: the fourth column is taken to be (0, 0, 0, 1) and is written back as
// such. On failure it returns 0 and leaves m unchanged.
int D3DTMatrixInverse(D3DMATRIX* m) {
  // Terms split by sign so that cancellation can be measured.
  const double terms[6] = {
      (double)m->_11 * m->_22 * m->_33,  (double)m->_12 * m->_23 * m->_31,
      (double)m->_13 * m->_21 * m->_32,  -(double)m->_13 * m->_22 * m->_31,
      -(double)m->_12 * m->_21 * m->_33, -(double)m->_11 * m->_23 * m->_32};
  double positive = 0.0, negative = 0.0;
  for (double term : terms) (term >= 0.0 ? positive : negative) += term;
  double det = positive + negative;
  // positive - negative is the sum of the terms' magnitudes, so the test ignores overall scale. A
  // uniform scale of 0.001 has a determinant of only 1e-9 but a ratio of 1, and is accepted.
  // Testing for exactly zero first also avoids 0/0 for an all-zero matrix.
  if (det == 0.0 || fabs(det / (positive - negative)) < kSingularRatio) {
    OutputDebugStringA("Matrix has no inverse : singular matrix\n");
    return 0;
  }
  double k = 1.0 / det;
  D3DMATRIX r;
  // Each element is a cofactor of the transposed 3x3 part divided by the determinant, computed in
  // double to limit cancellation. The results go to r because every source element is still
  // needed.
  r._11 = (float)((m->_22 * (double)m->_33 - m->_23 * (double)m->_32) * k);
  r._12 = (float)(-(m->_12 * (double)m->_33 - m->_13 * (double)m->_32) * k);
  r._13 = (float)((m->_12 * (double)m->_23 - m->_13 * (double)m->_22) * k);
  r._21 = (float)(-(m->_21 * (double)m->_33 - m->_23 * (double)m->_31) * k);
  r._22 = (float)((m->_11 * (double)m->_33 - m->_13 * (double)m->_31) * k);
  r._23 = (float)(-(m->_11 * (double)m->_23 - m->_13 * (double)m->_21) * k);
  r._31 = (float)((m->_21 * (double)m->_32 - m->_22 * (double)m->_31) * k);
  r._32 = (float)(-(m->_11 * (double)m->_32 - m->_12 * (double)m->_31) * k);
  r._33 = (float)((m->_11 * (double)m->_22 - m->_12 * (double)m->_21) * k);
  // The inverse translation is the negated old one passed through the inverted 3x3 part, so those
  // nine elements must be ready first.
  r._41 = -(m->_41 * r._11 + m->_42 * r._21 + m->_43 * r._31);
  r._42 = -(m->_41 * r._12 + m->_42 * r._22 + m->_43 * r._32);
  r._43 = -(m->_41 * r._13 + m->_42 * r._23 + m->_43 * r._33);
  r._14 = r._24 = r._34 = 0.0f;
  r._44 = 1.0f;
  *m = r;
  return 1;
}

// Builds the world-to-view matrix with the camera's axes in the columns and +z along the line of
// sight. A null up means +y, and up need not be unit length because the axes are normalised here.
void D3DTMatrixLookAt(D3DMATRIX* m, const D3DVECTOR* eye, const D3DVECTOR* at,
                      const D3DVECTOR* up, float roll) {
  D3DVECTOR upAxis = up ? *up : Vec(0.0f, 1.0f, 0.0f);
  D3DVECTOR x, y, z = Sub(*at, *eye);
  D3DTMatrixIdentity(m);
  D3DTVectorNormalise(&z);
  D3DTVectorCross(&x, &upAxis, &z);
  // Looking exactly along the up axis leaves no sideways direction. With the default up, world z
  // is perpendicular to the view and serves as a substitute.
  if (x.x == 0.0f && x.y == 0.0f && x.z == 0.0f) x.z = 1.0f;
  D3DTVectorCross(&y, &z, &x);
  D3DTVectorNormalise(&x);
  D3DTVectorNormalise(&y);
  m->_11 = x.x, m->_21 = x.y, m->_31 = x.z;
  m->_12 = y.x, m->_22 = y.y, m->_32 = y.z;
  m->_13 = z.x, m->_23 = z.y, m->_33 = z.z;
  // Projecting the negated eye position on each axis makes the eye land on the view-space origin.
  m->_41 = -D3DTVectorDot(&x, eye);
  m->_42 = -D3DTVectorDot(&y, eye);
  m->_43 = -D3DTVectorDot(&z, eye);
  if (roll != 0.0f) {
    D3DMATRIX r;
    D3DTMatrixIdentity(&r);
    // Applied on the right, the roll turns the finished view about its own z axis. The scene turns
    // by -roll, which looks like a camera turned by +roll.
    D3DTMatrixRotate(&r, 0.0f, 0.0f, -roll);
    D3DTMatrixMultiply(m, m, &r);
  }
}

// Here w is the view depth itself, unlike in BuildViewVolume, where it is divided by nearZ. For
// nearZ = 1 and farZ = 100, depth 1 gives z/w = 0 and depth 100 gives 1. Both angles must be given
// in radians; a zero fovY is not replaced here.
void D3DTMatrixPerspective(D3DMATRIX* m, float nearZ, float farZ, float fovX, float fovY) {
  memset(m, 0, sizeof(*m));
  float q = farZ / (farZ - nearZ);
  m->_11 = 1.0f / tanf(fovX * 0.5f);
  m->_22 = 1.0f / tanf(fovY * 0.5f);
  m->_33 = q;
  m->_43 = -q * nearZ;
  m->_34 = 1.0f;
}

// The axis must have unit length. For row vectors a positive angle about +z takes +x towards -y,
// the opposite sense to D3DTMatrixRotate but the same as D3DTMatrixQuaternionToMatrix.
void D3DTMatrixRotateAxis(D3DMATRIX* m, const D3DVECTOR* axis, float angle) {
  float c = cosf(angle), s = sinf(angle), t = 1.0f - c;
  float x = axis->x, y = axis->y, z = axis->z;
  D3DTMatrixIdentity(m);
  m->_11 = c + t * x * x;
  m->_12 = t * x * y - s * z;
  m->_13 = t * x * z + s * y;
  m->_21 = t * x * y + s * z;
  m->_22 = c + t * y * y;
  m->_23 = t * y * z - s * x;
  m->_31 = t * x * z - s * y;
  m->_32 = t * y * z + s * x;
  m->_33 = c + t * z * z;
}

void D3DTMatrixScale(D3DMATRIX* m, float s) {
  m->_11 *= s;
  m->_22 *= s;
  m->_33 *= s;
}

// ================================================================ vectors and planes

float D3DTVectorDot(const D3DVECTOR* a, const D3DVECTOR* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z;
}

void D3DTVectorCross(D3DVECTOR* r, const D3DVECTOR* a, const D3DVECTOR* b) {
  *r = Vec(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
}

void D3DTVectorNormalise(D3DVECTOR* v) {
  float l2 = v->x * v->x + v->y * v->y + v->z * v->z;
  // A zero vector is left as it is, which avoids dividing by zero; callers must expect a zero
  // result.
  if (l2 == 0.0f) return;
  float k = 1.0f / sqrtf(l2);
  v->x *= k;
  v->y *= k;
  v->z *= k;
}

// Turns point about the origin, first around up and then around the sideways axis. out may be the
// same vector as point, because it is written after the last read.
void D3DTVectorOrbit(const D3DVECTOR* point, const D3DVECTOR* up, float angleUp,
                     float angleSide, D3DVECTOR* out) {
  D3DVECTOR u = up ? *up : Vec(0.0f, 1.0f, 0.0f);
  D3DVECTOR side;
  D3DMATRIX r1, r2;
  D3DTVectorNormalise(&u);
  D3DTMatrixRotateAxis(&r1, &u, angleUp);
  D3DTVectorCross(&side, &u, point);
  D3DTVectorNormalise(&side);
  // The second turn acts on a point already moved by the first, so its axis must be carried along
  // by r1 to stay perpendicular to that point and to up.
  side = TransformPoint(r1, side);
  D3DTMatrixRotateAxis(&r2, &side, angleSide);
  D3DTMatrixMultiply(&r1, &r1, &r2);
  *out = TransformPoint(r1, *point);
}

// +z gives zero for both angles, and -x gives a yaw of +pi/2. The vector need not be normalised,
// since atan2f uses the ratio of its arguments; pitch lies within -pi/2 to pi/2.
void D3DTVectorToAngles(const D3DVECTOR* dir, float* yaw, float* pitch) {
  *pitch = atan2f(dir->y, sqrtf(dir->x * dir->x + dir->z * dir->z));
  *yaw = atan2f(-dir->x, dir->z);
}

void D3DTVectorPerpendicularAxes(const D3DVECTOR* dir, D3DVECTOR* up, D3DVECTOR* right) {
  // Straight up, the cross product with the y axis would vanish. The fixed pair is what the
  // general path approaches when a direction tilts from +z up to +y.
  if (dir->x == 0.0f && dir->y == 1.0f && dir->z == 0.0f) {
    *up = Vec(0.0f, 0.0f, -1.0f);
    *right = Vec(1.0f, 0.0f, 0.0f);
    return;
  }
  D3DVECTOR yAxis = Vec(0.0f, 1.0f, 0.0f);
  D3DVECTOR r, u;
  D3DTVectorCross(&r, &yAxis, dir);
  D3DTVectorNormalise(&r);
  D3DTVectorCross(&u, dir, &r);
  D3DTVectorNormalise(&u);
  *right = r;
  *up = u;
}

// The normal is (c - b) x (c - a), so the order of the points decides its side: (0,0,0), (1,0,0),
// (0,1,0) gives (0, 0, -1). Points on the plane satisfy ax + by + cz + d = 0. Collinear points
// give a zero normal.
void D3DTPlaneFromPoints(PLANE* p, const D3DVECTOR* a, const D3DVECTOR* b, const D3DVECTOR* c) {
  D3DVECTOR cb = Sub(*c, *b), ca = Sub(*c, *a), n;
  D3DTVectorCross(&n, &cb, &ca);
  D3DTVectorNormalise(&n);
  float d = -D3DTVectorDot(&n, c);
  p->a = n.x, p->b = n.y, p->c = n.z, p->d = d;
}

// ================================================================ quaternions

void D3DTMatrixQuaternionFromAxisAngle(QUATERNION* q, const D3DVECTOR* axis, float angle) {
  float s = sinf(angle * 0.5f);
  q->w = cosf(angle * 0.5f);
  q->x = s * axis->x;
  q->y = s * axis->y;
  q->z = s * axis->z;
  // Normalising guarantees a unit quaternion, but the angle is kept only for a unit axis. An axis
  // of length 2 with 90 degrees gives a half-angle tangent of 2, a turn of about 127 degrees.
  D3DTMatrixQuaternionNormalise(q);
}

// q must be a unit quaternion, since the formulas do not divide by its length. The fourth row and
// column stay those of the identity.
void D3DTMatrixQuaternionToMatrix(D3DMATRIX* m, const QUATERNION* q) {
  float w = q->w, x = q->x, y = q->y, z = q->z;
  D3DTMatrixIdentity(m);
  m->_11 = 1.0f - 2.0f * y * y - 2.0f * z * z;
  m->_12 = 2.0f * x * y - 2.0f * w * z;
  m->_13 = 2.0f * x * z + 2.0f * w * y;
  m->_21 = 2.0f * x * y + 2.0f * w * z;
  m->_22 = 1.0f - 2.0f * x * x - 2.0f * z * z;
  m->_23 = 2.0f * y * z - 2.0f * w * x;
  m->_31 = 2.0f * x * z - 2.0f * w * y;
  m->_32 = 2.0f * y * z + 2.0f * w * x;
  m->_33 = 1.0f - 2.0f * x * x - 2.0f * y * y;
}

void D3DTMatrixQuaternionNormalise(QUATERNION* q) {
  float len = sqrtf(q->w * q->w + q->x * q->x + q->y * q->y + q->z * q->z);
  if (len == 0.0f) return;
  q->w /= len;
  q->x /= len;
  q->y /= len;
  q->z /= len;
}

void D3DTMatrixQuaternionToAxisAngle(D3DVECTOR* axis, float* angle, const QUATERNION* q) {
  QUATERNION n = *q;
  D3DTMatrixQuaternionNormalise(&n);
  // Rounding can push a unit w a hair past 1, where acos and sqrt fail.
  float w = n.w > 1.0f ? 1.0f : (n.w < -1.0f ? -1.0f : n.w);
  float s = sqrtf(1.0f - w * w);
  // s is the sine of the half angle. For the identity it is 0, and dividing by 1 instead returns
  // angle 0 with a zero axis, so the axis is not unit length in this case.
  if (fabsf(s) < kAxisEpsilon) s = 1.0f;
  *angle = 2.0f * acosf(w);
  *axis = Vec(n.x / s, n.y / s, n.z / s);
}

// With the row-vector matrices of D3DTMatrixQuaternionToMatrix, the product applies a first and
// then b, like D3DTMatrixMultiply. The local result lets r alias either operand, and normalising
// stops rounding drift over long chains.
void D3DTMatrixQuaternionMultiply(QUATERNION* r, const QUATERNION* a, const QUATERNION* b) {
  QUATERNION q;
  q.w = a->w * b->w - (a->x * b->x + a->y * b->y + a->z * b->z);
  q.x = a->w * b->x + b->w * a->x + (a->y * b->z - a->z * b->y);
  q.y = a->w * b->y + b->w * a->y + (a->z * b->x - a->x * b->z);
  q.z = a->w * b->z + b->w * a->z + (a->x * b->y - a->y * b->x);
  D3DTMatrixQuaternionNormalise(&q);
  *r = q;
}

QUATERNION* D3DTMatrixQuaternionSlerp(QUATERNION* r, const QUATERNION* a, const QUATERNION* b,
                                      float t) {
  QUATERNION q = {1.0f, 0.0f, 0.0f, 0.0f};
  if (!a || !b || t < 0.0f || t > 1.0f) {
    OutputDebugStringA("D3DTMatrixQuaternionSlerp : Bad parameters\n");
    *r = q;
    return r;
  }
  QUATERNION to = *b;
  float cosom = a->w * b->w + a->x * b->x + a->y * b->y + a->z * b->z;
  // q and -q describe the same rotation. Negating one end when the dot product is negative, say
  // -0.9 to 0.9, makes the blend take the shorter way round.
  if (cosom < 0.0f) {
    cosom = -cosom;
    to.w = -to.w, to.x = -to.x, to.y = -to.y, to.z = -to.z;
  }
  float s0 = 1.0f - t, s1 = t;
  // For unit inputs this branch sees cosom from 0 to below 0.5, so omega is between 60 and 90
  // degrees and sinom is at least 0.866; the divisions cannot meet a zero.
  if (1.0f - cosom > kSlerpLinearThreshold) {
    float omega = acosf(cosom), sinom = sinf(omega);
    s0 = sinf((1.0f - t) * omega) / sinom;
    s1 = sinf(t * omega) / sinom;
  }
  q.w = s0 * a->w + s1 * to.w;
  q.x = s0 * a->x + s1 * to.x;
  q.y = s0 * a->y + s1 * to.y;
  q.z = s0 * a->z + s1 * to.z;
  // The linear blend cuts across the arc and comes out short: halfway between quaternions 60
  // degrees apart its length is about 0.866.
  D3DTMatrixQuaternionNormalise(&q);
  *r = q;
  return r;
}

// ================================================================ boxes and point arrays

void D3DTBoundingBoxFromPoints(int count, const D3DVECTOR* points, BOUNDINGBOX* box) {
  // With no points the box is left untouched, so the caller must not expect it to be cleared.
  if (count < 1) return;
  D3DVECTOR lo = points[0], hi = points[0];
  for (int i = 1; i < count; i++) ExtendMinMax(points[i], &lo, &hi);
  BoxFromMinMax(lo, hi, box);
}

void D3DTBoundingBoxMerge(int count, const BOUNDINGBOX* boxes, BOUNDINGBOX* out) {
  if (count < 1) return;
  // Corners 0 and 7 stand for the whole box, so every input needs the axis-aligned corner order of
  // BoxFromMinMax. A box rotated by D3DTBoundingBoxTransform does not keep it.
  D3DVECTOR lo = boxes[0].corner[0], hi = boxes[0].corner[7];
  for (int i = 1; i < count; i++) {
    ExtendMinMax(boxes[i].corner[0], &lo, &hi);
    ExtendMinMax(boxes[i].corner[7], &lo, &hi);
  }
  BoxFromMinMax(lo, hi, out);
}

// The corners are moved one by one, so a rotation yields an oriented box rather than a new
// axis-aligned one.
void D3DTBoundingBoxTransform(const D3DMATRIX* m, const BOUNDINGBOX* in, BOUNDINGBOX* out) {
  D3DTTransformPoints(m, 8, in->corner, out->corner);
}

// in and out may be the same array, because each point is computed completely before it is stored.
void D3DTTransformPoints(const D3DMATRIX* m, int count, const D3DVECTOR* in, D3DVECTOR* out) {
  for (int i = 0; i < count; i++) out[i] = TransformPoint(*m, in[i]);
}

// ================================================================ view volume

int D3DTBoundingBoxInFrustum(const D3DMATRIX* world, const BOUNDINGBOX* box, int width, int height,
                             const D3DVECTOR* eye, const D3DVECTOR* target, float roll,
                             float nearZ, float farZ, float fovX, float fovY, int* clipFlag) {
  *clipFlag = 0;
  D3DMATRIX t;
  BuildViewVolume(&t, world, width, height, eye, target, roll, nearZ, farZ, fovX, fovY);
  // One bit per test that at least one corner passes: x > -w, x < w,
  // y > -w, y < w, w > 1. The box is out when any bit stays clear.
  unsigned seen = 0;
  int inFront = 0;
  for (int i = 0; i < 8; i++) {
    float x, y, w;
    ClipXYW(t, box->corner[i], &x, &y, &w);
    // The bits are gathered over all corners, so different corners may satisfy different tests. If
    // every corner lies beyond the right edge, x < w never holds, bit 1 stays clear and seen can
    // reach at most 0x1D.
    seen |= (x > -w) | (x < w) << 1 | (y > -w) << 2 | (y < w) << 3 | (w > 1.0f) << 4;
    inFront += w > 1.0f;
  }
  // The test is conservative: a box near a corner of the view may pass without being visible. The
  // far plane is not tested, as farZ affects just the z column, which ClipXYW does not read.
  if (seen != 0x1Fu) return 0;
  // The flag reports a box reaching the near plane; crossing a side edge does not set it.
  if (inFront < 8) *clipFlag = 1;
  return 1;
}

// First half of a split projection that leaves w in rhw. D3DTRemoveTrianglesBehindViewer can run
// on this output before D3DTProjectToScreen finishes it.
void D3DTTransformPointsHomogeneous(const D3DMATRIX* world, int count, const D3DVECTOR* points,
                                   D3DTLVERTEX* out, int width, int height, const D3DVECTOR* eye,
                                   const D3DVECTOR* target, float roll, float nearZ, float farZ,
                                   float fovX, float fovY) {
  D3DMATRIX t;
  BuildViewVolume(&t, world, width, height, eye, target, roll, nearZ, farZ, fovX, fovY);
  WriteHomogeneous(t, count, points, out);
}

// Expects w in rhw and the same size, nearZ and farZ as the preceding transform; otherwise the
// depths no longer match the w values.
void D3DTProjectToScreen(int count, D3DTLVERTEX* v, int width, int height, float nearZ,
                         float farZ) {
  float depthScale = farZ / (farZ - nearZ);
  for (int i = 0; i < count; i++) ToScreen(&v[i], width / 2, height / 2, depthScale);
}

// No clamping takes place, so the caller must keep points off the plane through the eye, where w
// is 0. Points between the eye and the near plane get a negative sz.
void D3DTProjectPoints(const D3DMATRIX* world, int count, const D3DVECTOR* points,
                       D3DTLVERTEX* out, int width, int height, const D3DVECTOR* eye,
                       const D3DVECTOR* target, float roll, float nearZ, float farZ, float fovX,
                       float fovY) {
  ProjectAll(world, count, points, out, width, height, eye, target, roll, nearZ, farZ, fovX, fovY,
             0);
}

void D3DTProjectPointsClamped(const D3DMATRIX* world, int count, const D3DVECTOR* points,
                              D3DTLVERTEX* out, int width, int height, const D3DVECTOR* eye,
                              const D3DVECTOR* target, float roll, float nearZ, float farZ,
                              float fovX, float fovY) {
  ProjectAll(world, count, points, out, width, height, eye, target, roll, nearZ, farZ, fovX, fovY,
             1);
}

void D3DTRemoveTrianglesBehindViewer(int vertexCount, D3DTLVERTEX* v, int triangleCount,
                                     WORD* indices, int* newCount) {
  int remaining = triangleCount;
  int i = 0;
  // Survivors gather at the front in changed order. If A and D of A B C D are behind, the array
  // becomes D B C A, then C B D A, and the count ends at 2. i stays put after a swap because the
  // newcomer is untested.
  while (i < remaining) {
    WORD* tri = indices + 3 * i;
    if (IsBehindViewer(v, vertexCount, tri[0]) && IsBehindViewer(v, vertexCount, tri[1]) &&
        IsBehindViewer(v, vertexCount, tri[2])) {
      // Swap with the last remaining triangle and look at the newcomer.
      WORD* last = indices + 3 * (remaining - 1);
      for (int k = 0; k < 3; k++) {
        WORD keep = tri[k];
        tri[k] = last[k];
        last[k] = keep;
      }
      remaining--;
    } else {
      i++;
    }
  }
  *newCount = remaining;
  // Runs after the triangle tests, which need the original w. Kept triangles may still have single
  // vertices behind the near plane, and raising their w to 1 keeps the later divide finite.
  for (int k = 0; k < vertexCount; k++)
    if (v[k].rhw <= 1.0f) v[k].rhw = 1.0f;
}

void D3DTEnvironmentTexCoords(const D3DMATRIX* world, int count, const D3DVECTOR* dirs,
                              void* vertices, const D3DVECTOR* eye, const D3DVECTOR* target,
                              float roll) {
  D3DMATRIX m;
  D3DTMatrixLookAt(&m, eye, target, nullptr, roll);
  D3DTMatrixMultiply(&m, world, &m);
  // Halving the x and y columns and adding 0.5 maps view-space components from -1..1 to 0..1. The
  // translation row is left out because dirs are directions; they must be unit length after the
  // world transform to stay in that range.
  m._11 *= 0.5f, m._21 *= 0.5f, m._31 *= 0.5f;
  m._12 *= 0.5f, m._22 *= 0.5f, m._32 *= 0.5f;
  unsigned char* base = static_cast<unsigned char*>(vertices);
  for (int i = count - 1; i >= 0; i--) {
    const D3DVECTOR& d = dirs[i];
    float uv[2] = {0.5f + d.x * m._11 + d.y * m._21 + d.z * m._31,
                   0.5f + d.x * m._12 + d.y * m._22 + d.z * m._32};
    memcpy(base + i * kVertexStride + kVertexTexCoordOffset, uv, sizeof(uv));
  }
}

void D3DTScreenToWorldAtZ(float sx, float sy, const D3DMATRIX* world, int width, int height,
                          const D3DVECTOR* eye, const D3DVECTOR* target, float roll, float nearZ,
                          float farZ, float fovX, float fovY, float* outX, float* outY, float z0) {
  D3DMATRIX t;
  BuildViewVolume(&t, world, width, height, eye, target, roll, nearZ, farZ, fovX, fovY);
  // Undoes the viewport mapping: sx = 480 at width 640 gives u = 0.5, which is x/w. v is -y/w
  // because screen y runs downwards, hence the plus signs in the second equation.
  float u = 2.0f * sx / (float)width - 1.0f;
  float v = 2.0f * sy / (float)height - 1.0f;
  // (u*col4 - col1).p = 0 and (v*col4 + col2).p = 0 with p.z = z0 moved right.
  float a1 = u * t._14 - t._11, b1 = u * t._24 - t._21;
  float c1 = -(z0 * (u * t._34 - t._31) + (u * t._44 - t._41));
  float a2 = v * t._14 + t._12, b2 = v * t._24 + t._22;
  float c2 = -(z0 * (v * t._34 + t._32) + (v * t._44 + t._42));
  // Cramer's rule for the two unknowns x and y, in the space that world maps from. The line of
  // sight must not run parallel to the plane z = z0, or det becomes zero.
  float det = a1 * b2 - a2 * b1;
  *outX = (c1 * b2 - c2 * b1) / det;
  *outY = (a1 * c2 - a2 * c1) / det;
}
