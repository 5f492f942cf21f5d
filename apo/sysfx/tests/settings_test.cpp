// When each object takes its keys: at Initialize, again on a change of a followed key, finished at
// the lock; and the real-time thread sees a new record only from the start of its next buffer.
#include <cfloat>
#include <cmath>

#include "apo/sysfx/sysfx_objects.h"
#include "apo/sysfx/tests/sysfx_fixture.h"
#include "effect_keys/effect_keys.h"
#include "platform/com/atl.h"

namespace {

template <class T>
class CHostedHere {
 public:
  CHostedHere(const char16_t* pszEndpoint) : object(new CComObject<T>(HereModule())) {
    object->AddRef();
    hr = engine.Host(static_cast<IAudioProcessingObject*>(object), pszEndpoint);
  }
  ~CHostedHere() {
    engine.Release();
    object->Release();
  }
  // One buffer through, so the real-time thread adopts what was published.
  void Buffer() { engine.Process(nullptr, nullptr, 1); }
  CComObject<T>* object;
  CSimAudioEngine engine;
  HRESULT hr;
};

using SysFxSettings = SysFxTest;

TEST_F(SysFxSettings, RenderLocalReadsItsKeysAtInitialize) {
  SimSetEndpointDword(kRender, true, PKEY_SysFx_PitchShift, 0x80000000u | 20);
  SimSetEndpointDword(kRender, true, PKEY_SysFx_VirtualSpeaker, 0x80000000u);
  SimSetEndpointDword(kRender, true, PKEY_SysFx_BandSetA, 0);
  SimSetEndpointDword(kRender, true, PKEY_SysFx_Filter, 0xC0000000u | (4095u << 16) | 120);
  SimSetEndpointDword(kRender, true, PKEY_Eq_Bands0to2, 0x80281400u);
  // Another type than the key's leaves the default.
  SimSetEndpointString(kRender, true, PKEY_SysFx_LfxValueB, u"1");
  CHostedHere<CZarvoSysFxLFX> lfx(kRender);
  ASSERT_EQ(lfx.hr, S_OK);
  ASSERT_EQ(lfx.engine.Lock(2, 2, 48000), S_OK);
  lfx.Buffer();
  const tRenderLfxSettings& s = lfx.object->LiveSettings();
  EXPECT_EQ(s.pitch.iSemitones, 6);
  EXPECT_EQ(s.virtualSpeaker.iTable, 0);
  EXPECT_EQ(s.virtualSpeaker.iPreset, 2);
  EXPECT_EQ(s.bands[0].iDelay, 480);  // time 3.4: the whole maximum frame count of the lock
  EXPECT_EQ(s.lfe.fLfeGain, FLT_MAX);  // 10^(4095/20) held at the largest float
  EXPECT_TRUE(std::isfinite(s.fLfeCoefficient));
  EXPECT_EQ(s.eq.bEnable, 1);
  EXPECT_EQ(s.eq.iGainDB[0], -20);
  EXPECT_EQ(s.eq.iGainDB[2], 20);
  EXPECT_EQ(s.bSoftClip, 0);
  EXPECT_EQ(s.bHeadphone, 1);  // not a speakers endpoint
}

// The matrix key's fields at their own bits: values the clamps leave alone show a field read at
// the wrong shift; the clamps in rows of their own. The local object has no enable and no flag B.
TEST_F(SysFxSettings, RenderLocalUnpacksTheMatrixKeysFieldsAndClamps) {
  struct tCase {
    DWORD dwMode, dwParamA, dwParamB, dwFlagA;
    int32_t iMode, iParamA;  // after the clamps
  } const cases[] = {
      {5, 9, 5, 1, 5, 9},
      {10, 0, 2, 0, 10, 0},
      {11, 14, 0, 1, 3, 14},
      {15, 15, 7, 0, 3, 7},
  };
  for (const tCase& c : cases) {
    const DWORD value = 0x80000001u | c.dwMode << 21 | c.dwParamA << 8 | c.dwParamB << 4 | c.dwFlagA << 3;
    SCOPED_TRACE(testing::Message() << std::hex << value);
    SimSetEndpointDword(kRender, true, PKEY_MatrixDecoder_Config, value);
    CHostedHere<CZarvoSysFxLFX> lfx(kRender);
    ASSERT_EQ(lfx.hr, S_OK);
    ASSERT_EQ(lfx.engine.Lock(2, 2, 48000), S_OK);
    lfx.Buffer();
    const sysfx::tMatrixDecoderConfig& config = lfx.object->LiveSettings().matrix.config;
    EXPECT_EQ(config.iMode, c.iMode);
    EXPECT_EQ(config.iRateIndex, 2);
    EXPECT_EQ(config.iLayout, 7);
    EXPECT_EQ(config.iParamA, c.iParamA);
    EXPECT_EQ(config.iParamB, static_cast<int32_t>(c.dwParamB));
    EXPECT_EQ(config.bFlagA, static_cast<int32_t>(c.dwFlagA));
    EXPECT_EQ(config.bFlagB, 0);
    ASSERT_EQ(lfx.engine.Unlock(), S_OK);
  }
}

TEST_F(SysFxSettings, AChangeReachesTheRealTimeThreadAtItsNextBuffer) {
  CHostedHere<CZarvoSysFxLFX> lfx(kRender);
  ASSERT_EQ(lfx.engine.Lock(2, 2, 48000), S_OK);
  lfx.Buffer();
  EXPECT_EQ(lfx.object->LiveSettings().pitch.iSemitones, 0);
  SimSetEndpointDword(kRender, true, PKEY_SysFx_PitchShift, 0x80000000u);
  SimWaitForNotifications();
  EXPECT_EQ(lfx.object->LiveSettings().pitch.iSemitones, 0);  // not in the middle of anything
  lfx.Buffer();
  EXPECT_EQ(lfx.object->LiveSettings().pitch.iSemitones, -6);
  EXPECT_EQ(lfx.object->LiveSettings().pitch.bEnable, 1);
  // A value of another type on a change keeps the old one.
  SimSetEndpointString(kRender, true, PKEY_SysFx_PitchShift, u"x");
  SimWaitForNotifications();
  lfx.Buffer();
  EXPECT_EQ(lfx.object->LiveSettings().pitch.iSemitones, -6);
}

// A second Initialize while the stream runs reads the keys again; what the lock worked out of them
// for the stream (the band delays in frames of its buffers) stays in force.
TEST_F(SysFxSettings, ASecondInitializeWhileLockedKeepsTheLocksPartOfTheSettings) {
  SimSetEndpointDword(kRender, true, PKEY_SysFx_BandSetEnable, 1);
  SimSetEndpointDword(kRender, true, PKEY_SysFx_BandSetA, 0);
  CHostedHere<CZarvoSysFxLFX> lfx(kRender);
  ASSERT_EQ(lfx.engine.Lock(2, 2, 48000, 480), S_OK);
  lfx.Buffer();
  ASSERT_EQ(lfx.object->LiveSettings().bands[0].iDelay, 480);
  ASSERT_EQ(InitializeAgain(static_cast<IAudioProcessingObject*>(lfx.object), kRender), S_OK);
  lfx.Buffer();
  EXPECT_EQ(lfx.object->LiveSettings().bands[0].iDelay, 480);
  EXPECT_EQ(lfx.engine.Unlock(), S_OK);
}

TEST_F(SysFxSettings, RenderGlobalHeadphoneStateAndModuleTwo) {
  tTestLibraryState* halvex = UseHalvexDouble();
  halvex->dwFlags = 0x80;
  halvex->bPlugged = 1;
  DescribeEndpoint(kRender, nullptr, 1);
  SimSetEndpointDword(kRender, true, PKEY_PostChain_Stage2, 0x80000001u);
  CHostedHere<CZarvoSysFxGFX> gfx(kRender);
  ASSERT_EQ(gfx.engine.Lock(2, 2, 48000), S_OK);
  gfx.Buffer();
  EXPECT_EQ(gfx.object->LiveSettings().bHeadphone, 1);      // plugged on a speakers endpoint
  EXPECT_EQ(gfx.object->LiveSettings().bHighPassEnable, 1);  // key missing: capability bit 0x80
  EXPECT_EQ(gfx.object->LiveSettings().bModule2Enable, 0);
  SimSetEndpointDword(kRender, true, PKEY_SysFx_SpeakerOption, 0);
  SimWaitForNotifications();
  gfx.Buffer();
  EXPECT_EQ(gfx.object->LiveSettings().bHeadphone, 0);
  EXPECT_EQ(gfx.object->LiveSettings().bModule2Enable, 1);
}

TEST_F(SysFxSettings, CaptureAndDigitalOutputKeys) {
  SimSetEndpointDword(kCapture, true, PKEY_SysFx_RecFrameScale, 0x8000000Fu);
  CHostedHere<CZarvoSysFxRecLFX> rec(kCapture);
  ASSERT_EQ(rec.engine.Lock(2, 2, 48000), S_OK);
  rec.Buffer();
  EXPECT_EQ(rec.object->LiveSettings().frameScale.fFactor, 32.0f);

  SimSetEndpointDword(kRender, true, PKEY_SysFx_VirtualSpeaker, 0x80000013u);
  CHostedHere<CZarvoSysFxDOutGFX> dout(kRender);
  ASSERT_EQ(dout.engine.Lock(2, 2, 48000), S_OK);
  dout.Buffer();
  // Read, then switched off: the key has no effect on this object.
  EXPECT_EQ(dout.object->LiveSettings().virtualSpeaker.bEnable, 0);
  EXPECT_EQ(dout.object->LiveSettings().virtualSpeaker.iTable, 1);
  EXPECT_EQ(dout.object->LiveSettings().virtualSpeaker.iPreset, 1);
}

// A followed key changed to a value of another type is read (and not taken): the notification
// reports the read, S_OK, for dword and blob keys of every class alike.
TEST_F(SysFxSettings, AKeyOfAnotherTypeStillReportsTheReadToTheNotification) {
  struct tCase {
    const CLSID* pclsid;
    const char16_t* pszEndpoint;
    PROPERTYKEY key;
  } const cases[] = {
      {&CLSID_ZarvoSysFxGFX, kRender, PKEY_SysFx_GfxOption},
      {&CLSID_ZarvoSysFxGFX, kRender, PKEY_SysFx_GfxValue1},
      {&CLSID_ZarvoSysFxGFX, kRender, PKEY_DriverEq_Left},
      {&CLSID_ZarvoSysFxGFX, kRender, sysfx::BiquadCoefficientKey(48000)},
      {&CLSID_ZarvoSysFxLFX, kRender, PKEY_SysFx_PitchShift},
      {&CLSID_ZarvoSysFxLFX, kRender, PKEY_SysFx_LfxBlob},
      {&CLSID_ZarvoSysFxRecLFX, kCapture, PKEY_SysFx_RecValue},
      {&CLSID_ZarvoSysFxDMICLFX, kCapture, PKEY_SysFx_MicValue},
      {&CLSID_ZarvoSysFxDOutGFX, kRender, PKEY_PostChain_Stage6},
      {&CLSID_ZarvoSysFxDOutLFX, kRender, PKEY_SysFx_VirtualSpeaker},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(&c - cases);
    CSimAudioEngine engine;
    ASSERT_EQ(engine.Create(*c.pclsid, c.pszEndpoint), S_OK);
    ASSERT_EQ(engine.Lock(2, 2, 48000), S_OK);
    IMMNotificationClient* client = nullptr;
    ASSERT_EQ(engine.Object()->QueryInterface(IID_IMMNotificationClient, reinterpret_cast<void**>(&client)), S_OK);
    SimSetEndpointString(c.pszEndpoint, true, c.key, u"x");
    SimWaitForNotifications();
    EXPECT_EQ(client->OnPropertyValueChanged(c.pszEndpoint, c.key), S_OK);
    client->Release();
    EXPECT_EQ(engine.Unlock(), S_OK);
  }
}

}  // namespace
