// Maths of the tools library, checked against direct formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tools/maths.h"

namespace {

const float kPi = 3.14159265358979f;

// Copies the values, in row order, over the sixteen consecutive floats that start at _11. The list
// must hold exactly sixteen values: a shorter one leaves the remaining elements unset.
D3DMATRIX Mat(std::initializer_list<float> v) {
  D3DMATRIX m;
  std::copy(v.begin(), v.end(), &m._11);
  return m;
}

// Row and column count from 0, while the member names count from 1, so At(m, 3, 0) is _41.
float At(const D3DMATRIX& m, int r, int c) { return (&m._11)[r * 4 + c]; }

// The reference that the library's product is held against. Each sum runs in double and is rounded
// to float once, and the result goes into a fresh matrix, so operands cannot be overwritten half
// way through.
D3DMATRIX DirectProduct(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      double s = 0;
      for (int k = 0; k < 4; k++) s += (double)At(a, i, k) * At(b, k, j);
      (&r._11)[i * 4 + j] = (float)s;
    }
  return r;
}

// Relies on the library's own identity, so a fault there would show up in many of the tests below.
D3DMATRIX Identity() {
  D3DMATRIX m;
  D3DTMatrixIdentity(&m);
  return m;
}

// The tolerance is absolute, not relative, so callers comparing large elements must pass a wider
// one.
void ExpectMatrixNear(const D3DMATRIX& a, const D3DMATRIX& b, float tol = 1e-5f) {
  for (int i = 0; i < 16; i++) EXPECT_NEAR((&a._11)[i], (&b._11)[i], tol) << "element " << i;
}

void ExpectVectorNear(const D3DVECTOR& a, const D3DVECTOR& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Sends a single point through the library's point transform, so the fourth row's translation
// takes part, as the pivot test below needs.
D3DVECTOR Apply(const D3DMATRIX& m, const D3DVECTOR& p) {
  D3DVECTOR r;
  D3DTTransformPoints(&m, 1, &p, &r);
  return r;
}

// Rotation matrices exactly as the row-vector convention writes them.
D3DMATRIX Rx(float a) {
  return Mat({1, 0, 0, 0, 0, cosf(a), sinf(a), 0, 0, -sinf(a), cosf(a), 0, 0, 0, 0, 1});
}
D3DMATRIX Ry(float a) {
  return Mat({cosf(a), 0, -sinf(a), 0, 0, 1, 0, 0, sinf(a), 0, cosf(a), 0, 0, 0, 0, 1});
}
D3DMATRIX Rz(float a) {
  return Mat({cosf(a), sinf(a), 0, 0, -sinf(a), cosf(a), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

// Neither constant has the fourth column 0, 0, 0, 1 of an affine matrix, so a routine that skips
// or assumes that column gives a visibly different result.
const D3DMATRIX kA = Mat({1, 2, 3, 4, -5, 6, 7, 8, 9, -10, 11, 12, 13, 14, -15, 16});
const D3DMATRIX kB = Mat({0.5f, -1, 2, 0, 3, 0.25f, -2, 1, 1, 1, 1, 1, -4, 2, 0, 1});

// ---------------------------------------------------------------- products

TEST(MathsMatrix, MultiplyMatchesDirectProductWhateverAliases) {
  // Elements here reach the hundreds: the last one of kA times kA is 52 + 112 - 180 + 256 = 240,
  // where neighbouring floats are about 1.5e-5 apart. The default tolerance of 1e-5 would
  // therefore be too tight.
  D3DMATRIX expectedAB = DirectProduct(kA, kB);
  D3DMATRIX expectedAA = DirectProduct(kA, kA);

  D3DMATRIX r;
  D3DTMatrixMultiply(&r, &kA, &kB);
  ExpectMatrixNear(r, expectedAB, 1e-3f);

  // In place, an element written too early would be read again as an operand. Each aliasing
  // pattern is tried because it spoils different reads.
  D3DMATRIX a = kA;  // result is the left operand
  D3DTMatrixMultiply(&a, &a, &kB);
  ExpectMatrixNear(a, expectedAB, 1e-3f);

  D3DMATRIX b = kB;  // result is the right operand
  D3DTMatrixMultiply(&b, &kA, &b);
  ExpectMatrixNear(b, expectedAB, 1e-3f);

  D3DMATRIX s = kA;  // all three the same
  D3DTMatrixMultiply(&s, &s, &s);
  ExpectMatrixNear(s, expectedAA, 1e-3f);
}

// The offsets are added as they are, not scaled by _44. A full product with a translation matrix
// would add 16 * 1 to _41 of kA and change the first three rows too, since its fourth column is
// not zero there. The comparison is bit for bit.
TEST(MathsMatrix, TranslateTouchesOnlyTheFourthRow) {
  D3DMATRIX m = kA;
  D3DTMatrixTranslate(&m, 1, -2, 3);
  D3DMATRIX expected = kA;
  expected._41 += 1, expected._42 -= 2, expected._43 += 3;
  EXPECT_EQ(0, memcmp(&m, &expected, sizeof(m)));
}

// Each rotation is multiplied on to the right of what the matrix already holds, so with row
// vectors the old contents act first, then x, y and z. Starting from kB rather than the identity
// makes the side of the product visible.
TEST(MathsMatrix, RotateAppliesXThenYThenZOnTheRight) {
  D3DMATRIX m = kB;
  D3DTMatrixRotate(&m, 0.3f, -1.1f, 2.0f);
  ExpectMatrixNear(m, DirectProduct(DirectProduct(DirectProduct(kB, Rx(0.3f)), Ry(-1.1f)),
                                    Rz(2.0f)));
  // Row vectors: a quarter turn about y takes +x to -z.
  D3DMATRIX y = Identity();
  D3DTMatrixRotate(&y, 0, kPi / 2, 0);
  ExpectVectorNear(Apply(y, {1, 0, 0}), {0, 0, -1});
}

TEST(MathsMatrix, SpinAboutAPivotKeepsThePivot) {
  D3DVECTOR pivot = {2, 3, -1};
  D3DMATRIX m = Identity();
  // Since each call acts after the matrix's earlier contents, the steps read in the order a point
  // meets them: pivot to origin, turn, and back again.
  D3DTMatrixTranslate(&m, -pivot.x, -pivot.y, -pivot.z);
  D3DTMatrixRotate(&m, 0, 0, 90 * 0.01745328f);
  D3DTMatrixTranslate(&m, pivot.x, pivot.y, pivot.z);
  ExpectVectorNear(Apply(m, pivot), pivot);
  // Relative to the pivot this point is (1, 0, 0). The quarter turn about z takes it to (0, 1, 0),
  // and adding the pivot back gives (2, 4, -1).
  ExpectVectorNear(Apply(m, {3, 3, -1}), {2, 4, -1});
}

TEST(MathsMatrix, RotateAxisIsTheOppositeSenseOfRotate) {
  D3DVECTOR xAxis = {1, 0, 0};
  D3DMATRIX m;
  // This call builds a matrix from scratch, so m needs no starting value, whereas D3DTMatrixRotate
  // multiplies into what is there. Code that swaps one for the other must also negate the angle.
  D3DTMatrixRotateAxis(&m, &xAxis, 0.7f);
  ExpectMatrixNear(m, Rx(-0.7f));
}

TEST(MathsMatrix, ScaleMultipliesTheDiagonalOnly) {
  D3DMATRIX m = kA;
  // Off-diagonal elements and the translation row stay as they were, so this equals a true scaling
  // only when the upper 3x3 part is diagonal. Doubling is exact in floating point, which lets the
  // test compare bytes.
  D3DTMatrixScale(&m, 2);
  D3DMATRIX expected = kA;
  expected._11 *= 2, expected._22 *= 2, expected._33 *= 2;
  EXPECT_EQ(0, memcmp(&m, &expected, sizeof(m)));
}

// ---------------------------------------------------------------- inverse

TEST(MathsInverse, InvertsAffineMatrices) {
  D3DMATRIX translation = Identity();
  D3DTMatrixTranslate(&translation, 4, -5, 6);
  D3DMATRIX general = Identity();
  D3DTMatrixRotate(&general, 0.4f, 1.3f, -0.8f);
  // After a rotation, scaling just the diagonal leaves rows that are neither perpendicular nor of
  // equal length in general. The inverse thus cannot be had by transposing and dividing by a
  // scale.
  D3DTMatrixScale(&general, 3.0f);
  D3DTMatrixTranslate(&general, 10, 20, -30);
  const D3DMATRIX cases[] = {Identity(), translation, general};
  for (const D3DMATRIX& c : cases) {
    // The inverse is written over its input, so the original is kept in c for the product check.
    D3DMATRIX inv = c;
    ASSERT_EQ(1, D3DTMatrixInverse(&inv));
    ExpectMatrixNear(DirectProduct(c, inv), Identity(), 1e-4f);
  }
  D3DMATRIX inv = translation;
  D3DTMatrixInverse(&inv);
  EXPECT_FLOAT_EQ(-4, inv._41);
  EXPECT_FLOAT_EQ(5, inv._42);
  EXPECT_FLOAT_EQ(-6, inv._43);
}

TEST(MathsInverse, IgnoresTheFourthColumn) {
  D3DMATRIX m = Identity();
  D3DTMatrixTranslate(&m, 1, 2, 3);
  // These values would matter to a full 4x4 inverse. Here they must have no influence, and the
  // result's fourth column is written as 0, 0, 0, 1.
  m._14 = 5, m._24 = 6, m._34 = 7, m._44 = 9;
  ASSERT_EQ(1, D3DTMatrixInverse(&m));
  EXPECT_EQ(0, m._14);
  EXPECT_EQ(0, m._24);
  EXPECT_EQ(0, m._34);
  EXPECT_EQ(1, m._44);
  EXPECT_FLOAT_EQ(-1, m._41);
}

TEST(MathsInverse, TinyButWellScaledDeterminantIsInvertible) {
  D3DMATRIX m = Identity();
  // Scaling by 1e-3 on three axes gives 1e-3 cubed. A fixed cutoff above 1e-9 would wrongly call
  // this singular, so the check has to consider how far the determinant's terms cancel, not just
  // its size.
  D3DTMatrixScale(&m, 1e-3f);  // det 1e-9, but no cancellation
  ASSERT_EQ(1, D3DTMatrixInverse(&m));
  EXPECT_NEAR(1000.0f, m._11, 1e-2f);
}

TEST(MathsInverse, SingularMatricesAreLeftUnchangedWithOneMessage) {
  // The empty second row makes the determinant exactly zero. The 7 in the translation row lets the
  // byte comparison notice if a failed inverse touches that row.
  D3DMATRIX zeroRow = Identity();
  zeroRow._21 = zeroRow._22 = zeroRow._23 = 0;
  zeroRow._41 = 7;
  // Rows 1 + 2 = row 3 exactly: the determinant's terms cancel to a
  // rounding residue (about 6e-17 of their magnitude), not to 0.
  D3DMATRIX cancelling = Identity();
  // Hexadecimal literals fix the exact bits. Rounded decimals could break the relation between the
  // rows, and with it the residue this case depends on.
  cancelling._11 = -0x1.7cb662p+1f, cancelling._12 = 0x1.bfe1b4p+1f, cancelling._13 = 0x1.7015d6p+0f;
  cancelling._21 = 0x1.a90d6ep+1f, cancelling._22 = -0x1.b0ceb4p+1f, cancelling._23 = -0x1.8db34ep+0f;
  cancelling._31 = 0x1.62b86p-2f, cancelling._32 = 0x1.e26p-4f, cancelling._33 = -0x1.d9d78p-4f;
  // Guards the premise of the case: evaluated plainly in double, the determinant is not zero, so a
  // routine that compares it with 0 would go on to divide by the residue.
  ASSERT_NE(0.0, (double)cancelling._11 * cancelling._22 * cancelling._33 +
                     (double)cancelling._12 * cancelling._23 * cancelling._31 +
                     (double)cancelling._13 * cancelling._21 * cancelling._32 -
                     (double)cancelling._13 * cancelling._22 * cancelling._31 -
                     (double)cancelling._12 * cancelling._21 * cancelling._33 -
                     (double)cancelling._11 * cancelling._23 * cancelling._32);
  for (const D3DMATRIX& c : {zeroRow, cancelling}) {
    D3DMATRIX m = c;
    // Capture starts afresh for each matrix, so the exact string below also proves that the
    // message is printed once per failed call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, D3DTMatrixInverse(&m));
    EXPECT_EQ("Matrix has no inverse : singular matrix\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(0, memcmp(&m, &c, sizeof(m)));
  }
}

// ---------------------------------------------------------------- view and projection

TEST(MathsView, LookAtMapsEyeToOriginAndTargetOntoPlusZ) {
  D3DVECTOR eye = {3, 4, -5}, at = {-1, 2, 7}, up = {0, 1, 0};
  D3DMATRIX m;
  D3DTMatrixLookAt(&m, &eye, &at, &up, 0);
  ExpectVectorNear(Apply(m, eye), {0, 0, 0}, 1e-4f);
  // The target minus the eye is (-4, -2, 12), so the target must land about 12.81 units along +z.
  float dist = sqrtf(16 + 4 + 144);
  ExpectVectorNear(Apply(m, at), {0, 0, dist}, 1e-4f);
  // Points above the eye stay above in view space.
  EXPECT_GT(Apply(m, {3, 10, -5}).y, 0);

  // A null up vector has to stand for world +y, giving the same matrix as the explicit {0, 1, 0}
  // above.
  D3DMATRIX nullUp;
  D3DTMatrixLookAt(&nullUp, &eye, &at, nullptr, 0);
  ExpectMatrixNear(nullUp, m);
}

TEST(MathsView, LookAtAlongUpStaysFinite) {
  // The line of sight is parallel to the default up vector, so their cross product is zero and
  // gives no side axis. Normalising it without a fallback would spread NaN through the matrix.
  D3DVECTOR eye = {0, 0, 0}, at = {0, 5, 0};
  D3DMATRIX m;
  D3DTMatrixLookAt(&m, &eye, &at, nullptr, 0);
  for (int i = 0; i < 16; i++) EXPECT_TRUE(std::isfinite((&m._11)[i]));
  EXPECT_FLOAT_EQ(1, m._31);  // x axis fell back to +z
  EXPECT_FLOAT_EQ(1, m._23);  // view z is world +y
}

TEST(MathsView, RollMultipliesByRzOfMinusRoll) {
  D3DVECTOR eye = {1, 2, 3}, at = {4, -2, 9};
  D3DMATRIX plain, rolled;
  D3DTMatrixLookAt(&plain, &eye, &at, nullptr, 0);
  D3DTMatrixLookAt(&rolled, &eye, &at, nullptr, 0.6f);
  // The roll is applied after the view transform, hence on the right, and with the opposite sign
  // to Rz.
  ExpectMatrixNear(rolled, DirectProduct(plain, Rz(-0.6f)));
}

TEST(MathsView, PerspectiveMapsNearAndFarToZeroAndOne) {
  D3DMATRIX p;
  // The arguments run near, far, horizontal and vertical field of view. Both fields are full
  // angles in radians: 90 degrees gives _11 = 1 / tan(45 degrees) = 1.
  D3DTMatrixPerspective(&p, 0.5f, 100, kPi / 2, 0.8f * kPi / 2);
  EXPECT_FLOAT_EQ(1, p._11);
  EXPECT_FLOAT_EQ(1 / tanf(0.4f * kPi / 2), p._22);
  EXPECT_EQ(1, p._34);
  EXPECT_EQ(0, p._44);
  for (float z : {0.5f, 100.0f}) {
    // For a point on the view axis just _33, _43 and _34 contribute. As _34 is 1, w equals the
    // view depth, and depth is tested after the division by w.
    float zc = z * p._33 + p._43, w = z * p._34;
    EXPECT_NEAR(z == 0.5f ? 0 : 1, zc / w, 1e-6f);
  }
}

// ---------------------------------------------------------------- vectors and planes

TEST(MathsVector, CrossDotAndNormalise) {
  D3DVECTOR a = {1, 2, 3}, b = {-4, 5, 0.5f};
  // Works out to (-14, -12.5, 13).
  D3DVECTOR expected = {2 * 0.5f - 3 * 5, 3 * -4 - 1 * 0.5f, 1 * 5 - 2 * -4};
  D3DVECTOR r, ra = a, rb = b;
  D3DTVectorCross(&r, &a, &b);
  D3DTVectorCross(&ra, &ra, &b);
  D3DTVectorCross(&rb, &a, &rb);
  ExpectVectorNear(r, expected);
  ExpectVectorNear(ra, expected);
  ExpectVectorNear(rb, expected);
  EXPECT_FLOAT_EQ(-4 + 10 + 1.5f, D3DTVectorDot(&a, &b));

  D3DVECTOR n = {3, 0, -4}, zero = {0, 0, 0};
  D3DTVectorNormalise(&n);
  // A zero vector has no direction, so it must come back as zero instead of being divided by its
  // length.
  D3DTVectorNormalise(&zero);
  ExpectVectorNear(n, {0.6f, 0, -0.8f});
  EXPECT_TRUE(zero.x == 0 && zero.y == 0 && zero.z == 0);
}

TEST(MathsVector, PlaneThroughThreePoints) {
  D3DVECTOR a = {1, 0, 2}, b = {0, 1, 2}, c = {3, 3, 2};
  PLANE p;
  // The order of the points decides which side the normal faces. Exchanging two of them would turn
  // it to -z and change the sign of d.
  D3DTPlaneFromPoints(&p, &a, &b, &c);
  // (c - b) x (c - a) = (3, 2, 0) x (2, 3, 0) points along +z.
  EXPECT_FLOAT_EQ(1, p.c);
  for (const D3DVECTOR& q : {a, b, c}) EXPECT_NEAR(0, p.a * q.x + p.b * q.y + p.c * q.z + p.d, 1e-5f);
}

TEST(MathsVector, AnglesAndPerpendicularAxes) {
  D3DVECTOR dir = {-1, 1, 1};
  float yaw, pitch;
  D3DTVectorToAngles(&dir, &yaw, &pitch);
  EXPECT_NEAR(atan2f(1, sqrtf(2)), pitch, 1e-6f);
  // The yaw is positive for a direction leaning towards -x, so the sign is the reverse of atan2(x,
  // z).
  EXPECT_NEAR(kPi / 4, yaw, 1e-6f);

  D3DVECTOR up, right;
  D3DTVectorPerpendicularAxes(&dir, &up, &right);
  EXPECT_NEAR(0, D3DTVectorDot(&up, &dir), 1e-6f);
  EXPECT_NEAR(0, D3DTVectorDot(&right, &dir), 1e-6f);
  EXPECT_NEAR(0, D3DTVectorDot(&up, &right), 1e-6f);
  // With right kept horizontal and up.y positive, the pair around a sloping direction is settled,
  // roll included.
  EXPECT_NEAR(0, right.y, 1e-6f);
  EXPECT_GT(up.y, 0);

  // For a vertical direction no horizontal axis is preferred, so the routine must return a fixed
  // pair rather than normalise a zero cross product.
  D3DVECTOR vertical = {0, 1, 0};
  D3DTVectorPerpendicularAxes(&vertical, &up, &right);
  ExpectVectorNear(up, {0, 0, -1});
  ExpectVectorNear(right, {1, 0, 0});
}

TEST(MathsVector, OrbitTurnsAboutUpThenAboutTheSideAxis) {
  // The up vector has length 2 while the expected matrix is built about the unit axis, so the
  // orbit must normalise up itself.
  D3DVECTOR point = {0, 0, 5}, up = {0, 2, 0}, out;
  D3DMATRIX expected;
  D3DVECTOR unitUp = {0, 1, 0};
  D3DTMatrixRotateAxis(&expected, &unitUp, 0.5f);
  D3DTVectorOrbit(&point, &up, 0.5f, 0, &out);
  ExpectVectorNear(out, Apply(expected, point));
  // A side turn keeps the distance and lifts the point off the plane.
  D3DTVectorOrbit(&point, nullptr, 0, 0.3f, &out);
  EXPECT_NEAR(5, sqrtf(D3DTVectorDot(&out, &out)), 1e-5f);
  // The height is 5 * sin(0.3), about 1.48. The absolute value leaves the sense of the side turn
  // open.
  EXPECT_NEAR(5 * sinf(0.3f), fabsf(out.y), 1e-5f);
}

// ---------------------------------------------------------------- quaternions

QUATERNION Quat(float w, float x, float y, float z) { return QUATERNION{w, x, y, z}; }

// Compares component by component, so q and -q count as different although they stand for the same
// rotation. The slerp tests need this to see which of the two was returned.
void ExpectQuatNear(const QUATERNION& a, const QUATERNION& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.w, b.w, tol);
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

QUATERNION Normalised(QUATERNION q) {
  D3DTMatrixQuaternionNormalise(&q);
  return q;
}

// Quaternions hold half the angle, so a turn of 0.8 radians is stored as the cosine and sine of
// 0.4.
QUATERNION AboutZ(float angle) { return Quat(cosf(angle / 2), 0, 0, sinf(angle / 2)); }

TEST(MathsQuaternion, AxisAngleMatrixAndBack) {
  D3DVECTOR axis = {2, -1, 2};  // normalised by the quaternion, not by RotateAxis
  D3DVECTOR unit = {2.0f / 3, -1.0f / 3, 2.0f / 3};
  QUATERNION q;
  D3DTMatrixQuaternionFromAxisAngle(&q, &axis, 1.2f);
  EXPECT_NEAR(1, q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1e-6f);

  D3DMATRIX fromQ, fromAxis;
  D3DTMatrixQuaternionFromAxisAngle(&q, &unit, 1.2f);
  D3DTMatrixQuaternionToMatrix(&fromQ, &q);
  D3DTMatrixRotateAxis(&fromAxis, &unit, 1.2f);
  ExpectMatrixNear(fromQ, fromAxis);

  D3DVECTOR back;
  float angle;
  // Three times the unit quaternion is the same rotation, but w becomes about 2.48, outside the
  // range of acos. The conversion must normalise before it takes the angle.
  QUATERNION scaled = Quat(q.w * 3, q.x * 3, q.y * 3, q.z * 3);
  D3DTMatrixQuaternionToAxisAngle(&back, &angle, &scaled);
  EXPECT_NEAR(1.2f, angle, 1e-5f);
  ExpectVectorNear(back, unit);

  // A zero turn has no axis, so a zero vector is expected instead of a division by sin(0).
  QUATERNION identity = Quat(1, 0, 0, 0);
  D3DTMatrixQuaternionToAxisAngle(&back, &angle, &identity);
  EXPECT_EQ(0, angle);
  ExpectVectorNear(back, {0, 0, 0});
}

TEST(MathsQuaternion, MultiplyIsTheNormalisedHamiltonProduct) {
  // Neither input has unit length (a is 2.5 long), so the expected value shows that the product
  // itself gets normalised.
  QUATERNION a = Quat(1, 2, -1, 0.5f), b = Quat(-0.5f, 1, 3, 2);
  QUATERNION expected = Normalised(Quat(a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z),
                                        a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y),
                                        a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
                                        a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x)));
  QUATERNION r, ra = a;
  D3DTMatrixQuaternionMultiply(&r, &a, &b);
  D3DTMatrixQuaternionMultiply(&ra, &ra, &b);
  ExpectQuatNear(r, expected);
  ExpectQuatNear(ra, expected);
  // Two turns about z add up.
  QUATERNION z1 = AboutZ(0.3f), z2 = AboutZ(0.5f);
  D3DTMatrixQuaternionMultiply(&r, &z1, &z2);
  ExpectQuatNear(r, AboutZ(0.8f));
}

TEST(MathsQuaternion, SlerpEndsAreTheNormalisedInputs) {
  QUATERNION a = Quat(2, 0, 0, 0), b = Quat(0, 0, 0, 3);
  QUATERNION r;
  ExpectQuatNear(*D3DTMatrixQuaternionSlerp(&r, &a, &b, 0), Quat(1, 0, 0, 0));
  ExpectQuatNear(*D3DTMatrixQuaternionSlerp(&r, &a, &b, 1), Quat(0, 0, 0, 1));
  // A negative dot product takes the short way: b is negated.
  QUATERNION c = Quat(0.6f, 0, 0.8f, 0), d = Quat(-0.6f, 0, -0.6f, 0.52915f);
  // The dot product is -0.36 - 0.48 = -0.84, so at t = 1 the result is -d and not d.
  ExpectQuatNear(*D3DTMatrixQuaternionSlerp(&r, &c, &d, 1), Normalised(Quat(0.6f, 0, 0.6f, -0.52915f)));
  // The result may be one of the inputs.
  QUATERNION alias = a;
  D3DTMatrixQuaternionSlerp(&alias, &alias, &b, 1);
  ExpectQuatNear(alias, Quat(0, 0, 0, 1));
}

TEST(MathsQuaternion, SlerpBlendsLinearlyUpTo60DegreesApart) {
  // Between identity and a turn of theta about z, cos(omega) = cos(theta/2):
  // 110 degrees is within the linear zone, 130 degrees is beyond it.
  const float t = 0.25f;
  QUATERNION a = Quat(1, 0, 0, 0), r;
  for (float degrees : {110.0f, 130.0f}) {
    float theta = degrees * kPi / 180;
    QUATERNION b = AboutZ(theta);
    D3DTMatrixQuaternionSlerp(&r, &a, &b, t);
    // The quaternion angle omega is half the turn: 55 degrees for 110 and 65 for 130, either side
    // of the 60 degree switch. Beyond it the blend has constant speed, so a quarter of the way
    // from the identity is simply a turn of t * theta.
    QUATERNION expected = degrees < 120 ? Normalised(Quat((1 - t) + t * b.w, 0, 0, t * b.z))
                                        : AboutZ(t * theta);
    ExpectQuatNear(r, expected);
  }
  // A negative dot product blends towards -b, the short way round.
  QUATERNION near = AboutZ(40 * kPi / 180);
  QUATERNION flipped = Quat(-near.w, 0, 0, -near.z);
  D3DTMatrixQuaternionSlerp(&r, &a, &flipped, t);
  ExpectQuatNear(r, Normalised(Quat((1 - t) + t * near.w, 0, 0, t * near.z)));
  // The linear blend is visibly not the constant-speed one.
  QUATERNION b = AboutZ(110 * kPi / 180);
  D3DTMatrixQuaternionSlerp(&r, &a, &b, t);
  // The normalised linear blend gives z of about 0.223, while constant speed gives sin(13.75
  // degrees), about 0.238. The gap is far above the tolerance used above, so those checks can tell
  // the two methods apart.
  EXPECT_GT(fabsf(r.z - AboutZ(t * 110 * kPi / 180).z), 1e-3f);
}

TEST(MathsQuaternion, SlerpRejectsBadParametersWithIdentity) {
  QUATERNION a = Quat(0, 1, 0, 0), b = Quat(0, 0, 1, 0);
  struct Case {
    const QUATERNION* a;
    const QUATERNION* b;
    float t;
  } cases[] = {{&a, &b, 1.0001f}, {&a, &b, -0.0001f}, {nullptr, &b, 0.5f}, {&a, nullptr, 0.5f}};
  for (const Case& c : cases) {
    // Filled with 5s so that a call which returns early without writing the identity is caught.
    // The two bad values of t lie just outside 0 to 1.
    QUATERNION r = Quat(5, 5, 5, 5);
    testing::internal::CaptureStderr();
    EXPECT_EQ(&r, D3DTMatrixQuaternionSlerp(&r, c.a, c.b, c.t));
    EXPECT_EQ("D3DTMatrixQuaternionSlerp : Bad parameters\n", testing::internal::GetCapturedStderr());
    ExpectQuatNear(r, Quat(1, 0, 0, 0), 0);
  }
}

// ---------------------------------------------------------------- boxes

TEST(MathsBox, CornersFollowTheMinMaxBitOrder) {
  D3DVECTOR pts[] = {{1, 5, -2}, {-3, 2, 4}, {0, 7, 1}};
  BOUNDINGBOX box;
  D3DTBoundingBoxFromPoints(3, pts, &box);
  // Bit 2 of the index picks the maximum in x, bit 1 in y and bit 0 in z, so corner 5 is (1, 2,
  // 4). Corner 0 holds the minima and corner 7 the maxima.
  for (int i = 0; i < 8; i++) {
    ExpectVectorNear(box.corner[i], {(i & 4) ? 1.0f : -3.0f, (i & 2) ? 7.0f : 2.0f,
                                     (i & 1) ? 4.0f : -2.0f}, 0);
  }
  D3DTBoundingBoxFromPoints(1, pts, &box);
  for (const D3DVECTOR& c : box.corner) ExpectVectorNear(c, pts[0], 0);
}

TEST(MathsBox, MergeAndTransformInPlace) {
  D3DVECTOR p1[] = {{0, 0, 0}, {1, 1, 1}}, p2[] = {{-2, 0.5f, 0.5f}, {0.5f, 3, 0.5f}};
  BOUNDINGBOX boxes[2], merged;
  D3DTBoundingBoxFromPoints(2, p1, &boxes[0]);
  D3DTBoundingBoxFromPoints(2, p2, &boxes[1]);
  D3DTBoundingBoxMerge(2, boxes, &merged);
  ExpectVectorNear(merged.corner[0], {-2, 0, 0}, 0);
  ExpectVectorNear(merged.corner[7], {1, 3, 1}, 0);

  D3DMATRIX m = Identity();
  D3DTMatrixRotate(&m, 0, 0, kPi / 2);
  D3DTMatrixTranslate(&m, 10, 0, 0);
  m._14 = 99;  // fourth column plays no part
  BOUNDINGBOX moved = merged;
  D3DTBoundingBoxTransform(&m, &moved, &moved);
  for (int i = 0; i < 8; i++) {
    const D3DVECTOR& c = merged.corner[i];
    // The turn takes (x, y, z) to (-y, x, z) before the shift by 10. Corners keep their index and
    // are not sorted again: corner 0 moves to (10, -2, 0), which is no longer the minimum in x.
    // Code that reads corners 0 and 7 as extremes cannot do so after a transform.
    ExpectVectorNear(moved.corner[i], {10 - c.y, c.x, c.z});
  }
}

// ---------------------------------------------------------------- view volume

// A camera at the origin looking down +z with 90-degree fields of view
// and near 1: clip x = view x, y = view y, w = view z.
struct Camera {
  D3DMATRIX world = Identity();
  D3DVECTOR eye = {0, 0, 0}, target = {0, 0, 10};
  int width = 640, height = 640;
  float roll = 0, nearZ = 1, farZ = 100, fovX = kPi / 2, fovY = kPi / 2;
};

// Builds the box from two opposite corners. The function's return value is the visibility, and
// clip receives its separate flag.
int InFrustum(const Camera& c, D3DVECTOR lo, D3DVECTOR hi, int* clip) {
  D3DVECTOR pts[] = {lo, hi};
  BOUNDINGBOX box;
  D3DTBoundingBoxFromPoints(2, pts, &box);
  return D3DTBoundingBoxInFrustum(&c.world, &box, c.width, c.height, &c.eye, &c.target, c.roll,
                                  c.nearZ, c.farZ, c.fovX, c.fovY, clip);
}

TEST(MathsFrustum, EachPlaneRejectsOnItsOwn) {
  struct Case {
    const char* what;
    D3DVECTOR lo, hi;
    // The expected clip is 1 where a visible box has corners on both sides of the eye plane. A
    // rejected box expects 0, even one wholly behind the eye. The far row, at 500 with farZ 100,
    // is expected visible: distance alone does not reject.
    int visible, clip;
  } cases[] = {
      {"inside", {-1, -1, 5}, {1, 1, 6}, 1, 0},
      {"left of x = -w", {-9, -1, 5}, {-6, 1, 6}, 0, 0},
      {"right of x = w", {6, -1, 5}, {9, 1, 6}, 0, 0},
      {"below y = -w", {-1, -9, 5}, {1, -6, 6}, 0, 0},
      {"above y = w", {-1, 6, 5}, {1, 9, 6}, 0, 0},
      {"behind the eye", {-1, -1, -6}, {1, 1, -5}, 0, 0},
      {"within one unit of the eye", {-0.1f, -0.1f, 0.2f}, {0.1f, 0.1f, 0.9f}, 0, 0},
      {"straddles the left edge", {-9, -1, 5}, {-4, 1, 6}, 1, 0},
      {"beyond the far plane", {-1, -1, 500}, {1, 1, 600}, 1, 0},
      {"crosses the eye plane", {-1, -1, -2}, {1, 1, 3}, 1, 1},
  };
  for (const Case& c : cases) {
    // Starts at -1, a value no row expects, so the flag must be written on rejection as well.
    int clip = -1;
    EXPECT_EQ(c.visible, InFrustum(Camera(), c.lo, c.hi, &clip)) << c.what;
    EXPECT_EQ(c.clip, clip) << c.what;
  }
}

TEST(MathsFrustum, ConservativeBeyondACornerOfARolledView) {
  // Rolled 45 degrees the section at z = 5 is the diamond |x - y| < 7.07,
  // |x + y| < 7.07. This box lies past its right tip: outside, yet every
  // plane has a corner on its inner side.
  Camera rolled;
  rolled.roll = kPi / 4;
  int clip;
  // At the corners (7.5, -5) and (7.5, 5), x + y and x - y respectively are 2.5, within the 7.07
  // limit. Each slanted edge thus has a corner inside, and testing planes one by one cannot reject
  // the box.
  EXPECT_EQ(1, InFrustum(rolled, {7.5f, -5, 5}, {9, 5, 5.2f}, &clip));
  EXPECT_EQ(0, InFrustum(Camera(), {7.5f, -5, 5}, {9, 5, 5.2f}, &clip));
}

TEST(MathsFrustum, WorldMatrixAndDerivedFovYAreApplied) {
  Camera c;
  D3DTMatrixTranslate(&c.world, 20, 0, 0);  // moves the box out to the right
  int clip;
  EXPECT_EQ(0, InFrustum(c, {-1, -1, 5}, {1, 1, 6}, &clip));
  // fovY 0 with a 2:1 screen: the vertical half-angle is 45 * 0.5 degrees.
  Camera wide;
  // The missing vertical field is derived by scaling the angle, 90 * 640 / 1280 = 45 degrees,
  // which limits y at depth 5 to 5 * tan(22.5 degrees), about 2.07. Scaling the tangent would
  // allow 2.5 and accept the second box.
  wide.width = 1280;
  wide.fovY = 0;
  EXPECT_EQ(1, InFrustum(wide, {-1, 1.5f, 5}, {1, 1.9f, 5}, &clip));
  EXPECT_EQ(0, InFrustum(wide, {-1, 2.2f, 5}, {1, 2.5f, 5}, &clip));
}

TEST(MathsProjection, HomogeneousThenScreen) {
  Camera c;
  c.width = 641;  // integer half 320
  c.height = 480;
  c.fovY = kPi / 2;
  D3DVECTOR pts[] = {{0, 0, 4}, {2, -1, 4}};
  D3DTLVERTEX v[2];
  // A marker value, to show that the first stage leaves sz alone.
  v[0].sz = v[1].sz = 123;
  D3DTTransformPointsHomogeneous(&c.world, 2, pts, v, c.width, c.height, &c.eye, &c.target, 0,
                                 c.nearZ, c.farZ, c.fovX, c.fovY);
  EXPECT_FLOAT_EQ(123, v[0].sz);  // not written
  // Between the two stages the vertex fields hold undivided clip values: x in sx, y in sy and w
  // itself in rhw. The screen stage reads them from there, so the order of the two calls matters.
  EXPECT_FLOAT_EQ(2, v[1].sx);
  EXPECT_FLOAT_EQ(-1, v[1].sy);
  EXPECT_FLOAT_EQ(4, v[1].rhw);

  D3DTProjectToScreen(2, v, c.width, c.height, c.nearZ, c.farZ);
  EXPECT_FLOAT_EQ(320, v[0].sx);
  EXPECT_FLOAT_EQ(240, v[0].sy);
  // Here rhw changes meaning from w = 4 to its reciprocal. Running the screen stage twice over the
  // same vertices would take 0.25 for w.
  EXPECT_FLOAT_EQ(0.25f, v[1].rhw);
  EXPECT_FLOAT_EQ(320 + 320 * 0.5f, v[1].sx);
  // Screen y grows downwards, so y / w = -0.25 lands below the centre, at 300.
  EXPECT_FLOAT_EQ(240 + 240 * 0.25f, v[1].sy);
  // Depth is rebuilt from w alone as (w - near) / w * far / (far - near), which is 3 / 4 * 100 /
  // 99.
  EXPECT_FLOAT_EQ(0.75f * 100 / 99, v[1].sz);

  D3DTLVERTEX once[2];
  D3DTProjectPoints(&c.world, 2, pts, once, c.width, c.height, &c.eye, &c.target, 0, c.nearZ,
                    c.farZ, c.fovX, c.fovY);
  for (int i = 0; i < 2; i++) {
    EXPECT_FLOAT_EQ(v[i].sx, once[i].sx);
    EXPECT_FLOAT_EQ(v[i].sy, once[i].sy);
    EXPECT_FLOAT_EQ(v[i].sz, once[i].sz);
    EXPECT_FLOAT_EQ(v[i].rhw, once[i].rhw);
  }
}

TEST(MathsProjection, ClampedRaisesWBelowOne) {
  Camera c;
  D3DVECTOR behind = {1, 1, -3};
  D3DTLVERTEX v;
  D3DTProjectPointsClamped(&c.world, 1, &behind, &v, c.width, c.height, &c.eye, &c.target, 0,
                           c.nearZ, c.farZ, c.fovX, c.fovY);
  // The point's w of -3 is raised to 1 before the division, so x / w is 1 and lands on the right
  // edge at 640. With near also 1, the depth becomes 0.
  EXPECT_FLOAT_EQ(1, v.rhw);
  EXPECT_FLOAT_EQ(320 + 320, v.sx);
  EXPECT_FLOAT_EQ(0, v.sz);
}

TEST(MathsProjection, RemovesTrianglesWhollyBehindBySwappingTheLastIn) {
  D3DTLVERTEX v[5] = {};
  const float w[5] = {0.5f, 1.0f, 2.0f, -3.0f, 0.9f};  // 2 is the only vertex in front
  for (int i = 0; i < 5; i++) v[i].rhw = w[i];
  // Triangles 0 and 3 are behind; the last (behind) one is swapped into 0
  // and must be examined again.
  WORD idx[] = {0, 1, 3, 0, 1, 2, 2, 3, 4, 1, 3, 4};
  int count = -1;
  // Trace: triangle 0 goes and (1, 3, 4) takes its place; that one is behind too, so (2, 3, 4)
  // follows, leaving two. Moving on after the first swap would keep a hidden triangle. The order
  // of the survivors is not preserved.
  D3DTRemoveTrianglesBehindViewer(5, v, 4, idx, &count);
  ASSERT_EQ(2, count);
  const WORD kept[] = {2, 3, 4, 0, 1, 2};
  for (int i = 0; i < 6; i++) EXPECT_EQ(kept[i], idx[i]) << i;
  // Values of w below 1 are raised to 1 after the decision. Clamping first would lose nothing for
  // this test at w = 1, which already counts as behind, but the vertices of kept triangles are
  // clamped too.
  const float clamped[5] = {1, 1, 2, 1, 1};
  for (int i = 0; i < 5; i++) EXPECT_EQ(clamped[i], v[i].rhw);
}

TEST(MathsProjection, OutOfRangeIndexKeepsItsTriangle) {
  D3DTLVERTEX v[3] = {};
  // Vertices 0 and 1 have w = 0 and count as behind, so it is the index 7, past the three
  // vertices, that must keep the triangle.
  WORD idx[] = {0, 1, 7};
  int count = -1;
  D3DTRemoveTrianglesBehindViewer(3, v, 1, idx, &count);
  EXPECT_EQ(1, count);
}

TEST(MathsProjection, EnvironmentCoordinatesFromTheViewAxes) {
  Camera c;
  D3DVECTOR dirs[] = {{1, 0, 0}, {0, -1, 0}, {0.6f, 0.8f, 0}};
  D3DTLVERTEX v[3];
  memset(v, 0x7f, sizeof(v));
  D3DTEnvironmentTexCoords(&c.world, 3, dirs, v, &c.eye, &c.target, 0);
  // Each coordinate is 0.5 + 0.5 times the direction's component along a view axis, so 0.6 becomes
  // 0.8 and 0.8 becomes 0.9. This camera's axes coincide with the world's.
  const float tu[] = {1, 0.5f, 0.8f}, tv[] = {0.5f, 0, 0.9f};
  for (int i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(tu[i], v[i].tu);
    EXPECT_FLOAT_EQ(tv[i], v[i].tv);
    EXPECT_EQ(0x7f7f7f7fu, v[i].color);  // the rest of the record stays
  }
}

TEST(MathsProjection, ScreenToWorldInvertsTheProjection) {
  Camera c;
  c.eye = {3, 8, -12};
  c.target = {-2, 0, 15};
  c.roll = 0.2f;
  c.width = 800, c.height = 600;
  // The zero makes both calls derive the vertical field from the screen shape, 90 * 600 / 800 =
  // 67.5 degrees. Both need the same camera values, or the round trip fails.
  c.fovY = 0;
  D3DTMatrixTranslate(&c.world, 1, -2, 0.5f);
  D3DVECTOR p = {4, -1, 6};
  D3DTLVERTEX v;
  D3DTProjectPoints(&c.world, 1, &p, &v, c.width, c.height, &c.eye, &c.target, c.roll, c.nearZ,
                    c.farZ, c.fovX, c.fovY);
  float x = 0, y = 0;
  // Projection uses integer halves; 800 and 600 are even so they are exact.
  D3DTScreenToWorldAtZ(v.sx, v.sy, &c.world, c.width, c.height, &c.eye, &c.target, c.roll,
                       c.nearZ, c.farZ, c.fovX, c.fovY, &x, &y, p.z);
  // The result is compared with p before the world translation, so the plane at p.z and the
  // returned x and y are in the matrix's input space, not in world space after it.
  EXPECT_NEAR(p.x, x, 1e-3f);
  EXPECT_NEAR(p.y, y, 1e-3f);
}

}  // namespace
