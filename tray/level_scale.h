// Levels on the small scales the configuration program expects.
#pragma once

// The value's place between minimum and maximum on a scale of 0..nScale, rounded to the nearest
// step and held within the scale; 0 for an empty range or a value that is not a number.
int ScaleToLevel(double value, double minimum, double maximum, int nScale);
