// Angles in radians, as float literals (the GLSL compiler folds the divisions).
#define PI 3.1415926535897932384626433832795
#define PI_OVER_2 1.57079632679489661923
#define PI_OVER_4 0.785398163397448309616
#define INV_PI (1.0 / PI)
#define INV_2_PI (0.5 / PI)
#define INV_4_PI (0.25 / PI)
