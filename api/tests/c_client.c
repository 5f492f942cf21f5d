/* A C99 client of the control library: the public header, as installed, compiles as strict C,
 * every record has the size and field offsets the configuration program was built with, and the
 * library links and answers. */
#include <stddef.h>
#include <stdio.h>

/* By its installed name, as a configuration program includes it: the build gives this program
 * the staged install folder alone. */
#include <tamzor.h>

/* C99 has no _Static_assert: an array of negative size stops the compilation instead. */
#define CLIENT_CHECK(cond, name) typedef char client_check_##name[(cond) ? 1 : -1]

CLIENT_CHECK(sizeof(tEQFeatures) == 44, tEQFeatures);
CLIENT_CHECK(offsetof(tEQFeatures, band) == 0 && offsetof(tEQFeatures, enable) == 40, tEQFeatures_fields);
CLIENT_CHECK(sizeof(tEMFeatures) == 292, tEMFeatures);
CLIENT_CHECK(offsetof(tEMFeatures, szName) == 4 && offsetof(tEMFeatures, sAGain) == 260 &&
             offsetof(tEMFeatures, sRoomSize) == 264 && offsetof(tEMFeatures, sDamp) == 268 &&
             offsetof(tEMFeatures, iVolumeShift) == 272 && offsetof(tEMFeatures, sDry) == 276 &&
             offsetof(tEMFeatures, sWet) == 280 && offsetof(tEMFeatures, sDelay) == 284 &&
             offsetof(tEMFeatures, sReserved) == 288, tEMFeatures_fields);
CLIENT_CHECK(sizeof(_KexaVelkor) == 12 && offsetof(_KexaVelkor, upmixMode) == 4 &&
             offsetof(_KexaVelkor, surroundOption) == 8, KexaVelkor);
CLIENT_CHECK(sizeof(_KexaBassEnhance) == 8 && offsetof(_KexaBassEnhance, level) == 4, KexaBassEnhance);
CLIENT_CHECK(sizeof(_KexaVoiceClarity) == 8 && offsetof(_KexaVoiceClarity, level) == 4, KexaVoiceClarity);
CLIENT_CHECK(sizeof(_KexaBrivoTyvorn) == 20 && offsetof(_KexaBrivoTyvorn, mode) == 4 &&
             offsetof(_KexaBrivoTyvorn, CGain) == 8 && offsetof(_KexaBrivoTyvorn, LeftVGain) == 12 &&
             offsetof(_KexaBrivoTyvorn, RightVGain) == 16, KexaBrivoTyvorn);
CLIENT_CHECK(sizeof(WCHAR) == 2 && WM_AUDIO_SETTING_CHANGED == 3035, WCHAR_and_the_message);

static int failures = 0;

static void Check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "c client: %s failed\n", what);
    ++failures;
  }
}

int main(void) {
  UINT lo = 1, hi = 1;
  WCHAR name[16];
  tEQFeatures eq;
  _KexaVelkor velkor = {1, 1, 1};
  Check(GetZarvoEqualizerCount() == 8, "GetZarvoEqualizerCount");
  Check(GetZarvoEnviromentCount() == 13, "GetZarvoEnviromentCount");
  Check(GetZarvoEqualizerRange(&lo, &hi) && lo == 0 && hi == 40, "GetZarvoEqualizerRange");
  Check(GetZarvoEnviromentName(7, name, 16) && name[0] == 'L' && name[11] == 'r' && name[12] == 0,
        "GetZarvoEnviromentName");
  Check(!GetZarvoEqualizerName(8, name, 16), "GetZarvoEqualizerName out of range");
  Check(!GetZarvoEqualizer(NULL, NULL, NULL), "GetZarvoEqualizer without a record");
  Check(!GetZarvoEqualizer(NULL, &eq, NULL), "GetZarvoEqualizer without an endpoint");
  Check(!SetKexaVelkorConfig(NULL, &velkor), "SetKexaVelkorConfig without an endpoint");
  Check(!IsKexaSupportCurrentSampleRate(NULL), "IsKexaSupportCurrentSampleRate");
  Check(!RegisterAudioDeviceCallbackFunction(NULL, NULL), "RegisterAudioDeviceCallbackFunction");
  UnregisterAudioDeviceCallbackFunction();
  if (failures == 0) printf("c client: 59 exports bound, records and answers as expected\n");
  return failures == 0 ? 0 : 1;
}
