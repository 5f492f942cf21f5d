/*
 * Maps a value onto a small level scale.
 */
#include "tray/level_scale.h"

int ScaleToLevel(double value, double minimum, double maximum, int nScale) {
  if (!(maximum > minimum)) return 0;
  // Adding 0.5 rounds: 0.5 on a scale of 25 gives 13.
  const double level = (value - minimum) * nScale / (maximum - minimum) + 0.5;
  if (!(level > 0.0)) return 0;
  return level >= nScale ? nScale : static_cast<int>(level);
}
