/*
 * Two modal dialogs edit effect records in an endpoint's property store through pFxStore. In the
 * equaliser, each slider release, Default click or preset choice reads the stored record afresh,
 * changes only its bands, writes it back and copies it into g_eqWorking. g_eqWorking lives at
 * namespace scope, so it survives from one opening of the dialog to the next. The environment
 * dialog reads the record and the preset index when it opens. It writes all eight sliders as one
 * enabled record on any slider release, writes only the index when a preset is picked, and reads
 * the record again on Refresh.
 */
#include "cpl/zarvo_dialogs.h"

#include <string>

#include "cpl/presets/preset_tables.h"
#include "cpl/resource.h"
#include "cpl/settings_access.h"

// Maps a band index to its slider id: bands 0 and 1 use 223 and 224, and bands 2 to 9 use 215 to
// 222, so OnBandReleased searches this table rather than subtracting a base id.
const int kEqBandSliderIds[10] = {223, 224, 215, 216, 217, 218, 219, 220, 221, 222};

namespace {

// The equaliser's working record: what the dialog last read or wrote.
tEQFeatures g_eqWorking = FlatEQFeatures();

// Slider 0 (top) is the top of the scale, +20 dB; the bottom -20 dB.
constexpr int kBandRange = EQ_BAND_MAX - EQ_BAND_MIN;

// The environment sliders in the order of their ids (223 to 230), with the record field each shows.
int32_t tEMFeatures::*const kEmFields[8] = {&tEMFeatures::sWet,      &tEMFeatures::sDry,      &tEMFeatures::iVolumeShift,
                                            &tEMFeatures::sDamp,     &tEMFeatures::sRoomSize, &tEMFeatures::sAGain,
                                            &tEMFeatures::sDelay,    &tEMFeatures::sReserved};
// Label ids in the order of kEmFields; unlike the sliders, which are bound as IDC_EM_SLIDER0 + i,
// these ids are not consecutive.
const int kEmValueIds[8] = {209, 233, 234, 235, 236, 237, 238, 239};

// Widening char by char is exact because std::to_string yields only digits and a minus sign, so
// -20 becomes L"-20".
WideString Decimal(int value) {
  const std::string text = std::to_string(value);
  return WideString(text.begin(), text.end());
}

}  // namespace

// --- the equaliser ---

BEGIN_MESSAGE_MAP(ZarvoEQDlg, CDialog)
ON_NOTIFY(NM_RELEASEDCAPTURE, 223, &ZarvoEQDlg::OnBandReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 224, &ZarvoEQDlg::OnBandReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 215, &ZarvoEQDlg::OnBandReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 216, &ZarvoEQDlg::OnBandReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 217, &ZarvoEQDlg::OnBandReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 218, &ZarvoEQDlg::OnBandReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 219, &ZarvoEQDlg::OnBandReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 220, &ZarvoEQDlg::OnBandReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 221, &ZarvoEQDlg::OnBandReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 222, &ZarvoEQDlg::OnBandReleased)
ON_BN_CLICKED(IDC_EQ_DEFAULT, &ZarvoEQDlg::OnDefault)
ON_CBN_SELCHANGE(IDC_EQ_PRESET, &ZarvoEQDlg::OnPresetChanged)
END_MESSAGE_MAP()

ZarvoEQDlg::ZarvoEQDlg(const tPageBinding& binding, CWnd* pParent)
    : CDialog(IDD_EQUALIZER, pParent),
      addPageParam(binding.addPageParam),
      pszEndpointId(binding.pszEndpointId),
      pFxStore(binding.pFxStore) {}

void ZarvoEQDlg::DoDataExchange(CDataExchange* pDX) {
  for (int band = 0; band < 10; ++band) DDX_Control(pDX, kEqBandSliderIds[band], bands[band]);
  DDX_Control(pDX, IDC_EQ_PRESET, presetList);
}

BOOL ZarvoEQDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The range is set before SetBandSliders, so positions up to kBandRange are not clamped to an
  // earlier range.
  for (CSliderCtrl& slider : bands) slider.SetRange(0, kBandRange);
  if (pFxStore != nullptr) {
    if (FAILED(ReadEQFeatures(pFxStore, &g_eqWorking))) {
      AfxMessageBox(u"Get EQ Error", MB_OK);
      g_eqWorking = FlatEQFeatures();
    }
    SetBandSliders(g_eqWorking);
  }
  // When pFxStore is null, g_eqWorking still holds the last record read or written in this
  // process, and that record picks the row.
  for (UINT row = 0; row < EQ_PRESET_COUNT; ++row) presetList.AddString(EqPresetName(row));
  presetList.SetCurSel(static_cast<int>(FindEqPreset(g_eqWorking.band)));
  return TRUE;
}

void ZarvoEQDlg::SetBandSliders(const tEQFeatures& eq) {
  // Inverts each band so the top of the slider, position 0, shows the largest value: a band of
  // kBandRange sits at 0 and a band of 0 sits at the bottom.
  for (int band = 0; band < 10; ++band) bands[band].SetPos(kBandRange - eq.band[band]);
}

void ZarvoEQDlg::RefreshFromStore() {
  tEQFeatures stored;
  // Only the preset selection follows the store; the sliders and g_eqWorking stay as they are.
  if (pFxStore == nullptr || FAILED(ReadEQFeatures(pFxStore, &stored))) return;
  presetList.SetCurSel(static_cast<int>(FindEqPreset(stored.band)));
}

// Another program may have changed the store since the dialog opened: a change starts from what
// is stored now, so it changes only what the user changed, and writes the other bands as their
// sliders show them.
tEQFeatures ZarvoEQDlg::ReadForChange() {
  tEQFeatures eq;
  // After a failed read, every band the user did not touch is written flat.
  if (pFxStore == nullptr || FAILED(ReadEQFeatures(pFxStore, &eq))) eq = FlatEQFeatures();
  HoldEQBandsInScale(&eq);
  return eq;
}

void ZarvoEQDlg::Write(const tEQFeatures& eq) {
  // g_eqWorking takes the record whatever the store call returns, so it holds the last record this
  // dialog tried to write.
  g_eqWorking = eq;
  AccessEQFeatures(pFxStore, 0, &g_eqWorking);
}

void ZarvoEQDlg::OnBandReleased(NMHDR* pNMHDR, LRESULT* pResult) {
  *pResult = 0;
  for (int band = 0; band < 10; ++band) {
    // Only a listed id acts; for example, idFrom 215 matches band 2.
    if (static_cast<int>(pNMHDR->idFrom) != kEqBandSliderIds[band]) continue;
    tEQFeatures eq = ReadForChange();
    // Position 0, the top of the slider, gives kBandRange.
    eq.band[band] = kBandRange - bands[band].GetPos();
    Write(eq);
    return;
  }
}

void ZarvoEQDlg::OnDefault() {
  tEQFeatures eq = ReadForChange();
  for (int band = 0; band < 10; ++band) {
    bands[band].SetPos(kBandRange - EQ_BAND_FLAT);
    eq.band[band] = EQ_BAND_FLAT;
  }
  Write(eq);
}

void ZarvoEQDlg::OnPresetChanged() {
  const int row = presetList.GetCurSel();
  // GetCurSel gives -1 when nothing is selected; that value and any row past the table write
  // nothing.
  if (row < 0 || row >= static_cast<int>(EQ_PRESET_COUNT)) return;
  tEQFeatures eq = ReadForChange();
  for (int band = 0; band < 10; ++band) eq.band[band] = EQ_PRESET_TABLE[row][band];
  SetBandSliders(eq);
  Write(eq);
}

// --- the environment ---

BEGIN_MESSAGE_MAP(ZarvoEMDlg, CDialog)
ON_CBN_SELCHANGE(IDC_EM_PRESET, &ZarvoEMDlg::OnPresetChanged)
ON_BN_CLICKED(IDC_EM_REFRESH, &ZarvoEMDlg::OnRefresh)
ON_NOTIFY(NM_RELEASEDCAPTURE, 223, &ZarvoEMDlg::OnSliderReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 224, &ZarvoEMDlg::OnSliderReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 225, &ZarvoEMDlg::OnSliderReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 226, &ZarvoEMDlg::OnSliderReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 227, &ZarvoEMDlg::OnSliderReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 228, &ZarvoEMDlg::OnSliderReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 229, &ZarvoEMDlg::OnSliderReleased)
ON_NOTIFY(NM_RELEASEDCAPTURE, 230, &ZarvoEMDlg::OnSliderReleased)
END_MESSAGE_MAP()

ZarvoEMDlg::ZarvoEMDlg(const tPageBinding& binding, CWnd* pParent)
    : CDialog(IDD_ENVIRONMENT, pParent),
      addPageParam(binding.addPageParam),
      pszEndpointId(binding.pszEndpointId),
      pFxStore(binding.pFxStore) {}

void ZarvoEMDlg::DoDataExchange(CDataExchange* pDX) {
  DDX_Control(pDX, IDC_EM_PRESET, presetList);
  for (int i = 0; i < 8; ++i) {
    DDX_Control(pDX, IDC_EM_SLIDER0 + i, sliders[i]);
    DDX_Control(pDX, kEmValueIds[i], values[i]);
  }
}

BOOL ZarvoEMDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Only the top, with the preset list and "Exit", is seen.
  SetWindowPos(nullptr, 0, 0, 400, 150, SWP_NOMOVE | SWP_NOZORDER);
  for (UINT row = 0; row < EM_PRESET_COUNT; ++row) presetList.AddString(EM_PRESET_TABLE[row].szName);
  // A record that cannot be read shows as zeros, never as whatever memory held.
  tEMFeatures em{};
  AccessEMFeatures(pFxStore, 1, &em);
  UINT index = 0;
  // A failed read of the preset index is reported and, like PRESET_NOT_FOUND, leaves no row
  // selected.
  if (FAILED(AccessEMPresetIndex(pFxStore, 1, &index))) {
    AfxMessageBox(u"Get EM Error", MB_OK);
  } else if (index != PRESET_NOT_FOUND) {
    presetList.SetCurSel(static_cast<int>(index));
  }
  for (CSliderCtrl& slider : sliders) slider.SetRange(0, 32767);
  ShowRecord(em);
  return TRUE;
}

void ZarvoEMDlg::SelectPreset(UINT nIndex) {
  // -1 is the combo box's value for no selection.
  presetList.SetCurSel(nIndex == PRESET_NOT_FOUND ? -1 : static_cast<int>(nIndex));
}

void ZarvoEMDlg::ShowRecord(const tEMFeatures& em) {
  for (int i = 0; i < 8; ++i) {
    sliders[i].SetPos(em.*kEmFields[i]);
    values[i].SetWindowText(Decimal(em.*kEmFields[i]).c_str());
  }
}

void ZarvoEMDlg::OnPresetChanged() {
  const int row = presetList.GetCurSel();
  if (row < 0 || row >= static_cast<int>(EM_PRESET_COUNT)) return;
  UINT index = static_cast<UINT>(row);
  // Only the index is written; the sliders keep their positions until Refresh reads the record
  // back.
  AccessEMPresetIndex(pFxStore, 0, &index);
}

void ZarvoEMDlg::OnRefresh() {
  tEMFeatures em{};
  AccessEMFeatures(pFxStore, 1, &em);
  ShowRecord(em);
}

void ZarvoEMDlg::OnSliderReleased(NMHDR*, LRESULT* pResult) {
  *pResult = 0;
  // A release on any of the sliders writes all eight.
  ApplyParameters();
}

void ZarvoEMDlg::ApplyParameters() {
  // Starting from zeros means any field outside kEmFields is written as zero rather than kept from
  // the store; ShowRecord then puts the written values in the labels.
  tEMFeatures em{};
  em.bEnable = 1;
  for (int i = 0; i < 8; ++i) em.*kEmFields[i] = sliders[i].GetPos();
  AccessEMFeatures(pFxStore, 0, &em);
  ShowRecord(em);
}
