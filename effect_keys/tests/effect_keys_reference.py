"""Checks the effect key table and the value encodings against independently computed values."""
import struct
import subprocess
import sys
import uuid

# name: (fmtid, pid, value type), as the system's key list gives them.
UI4, BLOB = 19, 65
KEYS = {
    "PKEY_Headphone_Surround": ("76C0ECFC-AC25-408C-93E4-D842669A7B1C", 0, UI4),
    "PKEY_Headphone_BassEnhance": ("76C0ECFC-AC25-408C-93E4-D842669A7B1C", 1, UI4),
    "PKEY_Headphone_VoiceClarity": ("76C0ECFC-AC25-408C-93E4-D842669A7B1C", 2, UI4),
    "PKEY_Headphone_Upmix": ("76C0ECFC-AC25-408C-93E4-D842669A7B1C", 100, UI4),
    "PKEY_Headphone_MultichannelInput": ("76C0ECFC-AC25-408C-93E4-D842669A7B1C", 110, UI4),
    "PKEY_Headphone_ActiveStreams": ("76C0ECFC-AC25-408C-93E4-D842669A7B1C", 120, UI4),
    "PKEY_Headphone_Reserved0": ("639D3EC1-7D80-4D93-B3CF-61B2ECA34FD6", 0, UI4),
    "PKEY_Headphone_SurroundOption": ("639D3EC1-7D80-4D93-B3CF-61B2ECA34FD6", 1, UI4),
    "PKEY_Headphone_Reserved2": ("639D3EC1-7D80-4D93-B3CF-61B2ECA34FD6", 2, UI4),
    "PKEY_Eq_Bands0to2": ("67E6DEFC-5C53-45C1-974D-0A7153D51D67", 0, UI4),
    "PKEY_Eq_Bands3to6": ("4780F489-0219-427B-B110-CD63AE4E0744", 0, UI4),
    "PKEY_Eq_Bands7to9": ("26144DD7-349D-4498-B4EB-2E5268B7DE43", 0, UI4),
    "PKEY_Env_EnableVolume": ("BA53B543-46F9-471B-8D6E-AAB13F198DAC", 0, UI4),
    "PKEY_Env_DryWet": ("C5D9A679-0A71-4F64-B536-9223E60EDFDC", 0, UI4),
    "PKEY_Env_RoomDamp": ("F4637519-D2F5-4B52-B632-D61F28D20ED7", 0, UI4),
    "PKEY_Env_DelayGain": ("407FD8C3-1A8E-45CA-BDDA-66DE448CC12C", 0, UI4),
    "PKEY_Tyvorn_Config": ("103CD102-C472-4C0D-A12F-B0E88003A98E", 0, UI4),
    "PKEY_FirstRun_Apo": ("A6F29F8F-57D0-4FC6-85C1-D480818F4843", 0, UI4),
    "PKEY_FirstRun_Brivo": ("A6F29F8F-57D0-4FC6-85C1-D480818F4843", 1, UI4),
    "PKEY_Korvath_BoostEnable": ("DBC455BA-145A-47B5-8330-83E84652B91B", 0, UI4),
    "PKEY_Korvath_BoostGain": ("DBC455BA-145A-47B5-8330-83E84652B91B", 1, UI4),
    "PKEY_Korvath_S2Enable": ("6B846AAD-E4BB-4A09-8CDD-3552821397A6", 0, UI4),
    "PKEY_Korvath_S2Mode": ("6B846AAD-E4BB-4A09-8CDD-3552821397A6", 1, UI4),
    "PKEY_Korvath_S2MixLFE": ("6B846AAD-E4BB-4A09-8CDD-3552821397A6", 4, UI4),
    "PKEY_Korvath_S2ContentMode": ("6B846AAD-E4BB-4A09-8CDD-3552821397A6", 5, UI4),
    "PKEY_Korvath_BassEnable": ("13AF693F-211E-4B36-B7DB-B281EC2A3C7C", 0, UI4),
    "PKEY_Korvath_BassGain": ("13AF693F-211E-4B36-B7DB-B281EC2A3C7C", 1, UI4),
    "PKEY_Korvath_VoiceEnable": ("C68ABDF3-A3D6-4444-B58D-8E599422FC9A", 0, UI4),
    "PKEY_Korvath_VoiceGain": ("C68ABDF3-A3D6-4444-B58D-8E599422FC9A", 1, UI4),
    "PKEY_SysFx_GfxFlag": ("1B107AD4-2C62-4490-A590-34BEE79C3671", 0, UI4),
    "PKEY_MatrixDecoder_Config": ("C6FDBB10-1C09-4E6D-B65E-A3182C709A16", 0, UI4),
    "PKEY_PostChain_Stage6": ("50AF0471-7191-47DD-AB4B-8AF4F2742FE3", 0, UI4),
    "PKEY_PostChain_Stage2": ("B36ED2B1-5EF5-458D-87F5-AC107C4784B9", 0, UI4),
    "PKEY_SysFx_GfxMode": ("01178AC8-199F-411F-AA65-B1EEA2F758A6", 0, UI4),
    "PKEY_SysFx_GfxValue0": ("E16D4E64-68A9-45FE-B301-E99BB852E275", 0, UI4),
    "PKEY_SysFx_GfxValue1": ("E16D4E64-68A9-45FE-B301-E99BB852E275", 1, UI4),
    "PKEY_DriverEq_Count": ("D1DC4A41-7D74-47C3-A9B9-9E97D2FB024B", 0, UI4),
    "PKEY_DriverEq_Left": ("D1DC4A41-7D74-47C3-A9B9-9E97D2FB024B", 2, BLOB),
    "PKEY_DriverEq_Right": ("D1DC4A41-7D74-47C3-A9B9-9E97D2FB024B", 3, BLOB),
    "PKEY_SysFx_GfxOption": ("25EF0840-7239-4B8A-A8CE-D7E459D1773B", 0, UI4),
    "PKEY_SysFx_HostGfxApo": ("25F6FABE-E282-43E0-B12F-CDF099FA7DD6", 0, UI4),
    "PKEY_SysFx_SpeakerOption": ("46233A9F-DF58-4D20-A4E6-7D3EADF52E51", 0, UI4),
    "PKEY_SysFx_VirtualSpeaker": ("729AD972-58BE-4BF0-8D3C-E6058F677FE0", 0, UI4),
    "PKEY_SysFx_LfxValueA": ("6889DB23-7007-432B-BEBA-B31B1DDE8A34", 0, UI4),
    "PKEY_SysFx_LfxValueB": ("A9ABD0CB-AD47-4BE5-8E87-2DDE226F1FDA", 0, UI4),
    "PKEY_SysFx_LfxValueC": ("CFCD3909-1542-4D8D-BC82-27B50CC7CBAD", 0, UI4),
    "PKEY_SysFx_Filter": ("3E873EDD-3361-42C1-B3C7-BDFFD3B21734", 0, UI4),
    "PKEY_SysFx_BandSetEnable": ("1086F00D-F177-4F69-81EC-4670C10C76C5", 0, UI4),
    "PKEY_SysFx_BandSetA": ("8DF9B846-FC4D-4FD9-83CB-A3411B02CFF9", 0, UI4),
    "PKEY_SysFx_BandSetB": ("8DF84E7E-256D-4978-8849-ECE07E257A05", 0, UI4),
    "PKEY_SysFx_BandSetC": ("85E1117B-6373-45BF-A434-B4B0DCD50810", 0, UI4),
    "PKEY_SysFx_BandSetD": ("C9ED5304-824C-4C2D-9BAD-82749E0C8463", 0, UI4),
    "PKEY_SysFx_LfxFlag": ("B2ECD91C-07C4-48AC-B388-7E86879AA5FA", 0, UI4),
    "PKEY_SysFx_DigitalOutFlag": ("13BA4972-0B14-41EC-B6CD-D23B9840DD71", 0, UI4),
    "PKEY_SysFx_PitchShift": ("529BE61C-EE2B-4593-A32F-5CE9F58A3AF5", 0, UI4),
    "PKEY_SysFx_LfxOption": ("415AD866-A98F-4AF8-99AB-B37A6095F353", 0, UI4),
    "PKEY_SysFx_LfxValueD": ("1C413BBE-B940-45FE-B0A3-82E56CCA5137", 0, UI4),
    "PKEY_SysFx_LfxBlob": ("1C413BBE-B940-45FE-B0A3-82E56CCA5137", 1, BLOB),
    "PKEY_SysFx_LfxModeBits": ("282DA8DE-5B0C-4514-AEDE-EDBE299FAF99", 0, UI4),
    "PKEY_SysFx_HostLfxApo": ("E7CF6A35-2BB4-4BE8-B2EE-C55E013075BF", 0, UI4),
    "PKEY_SysFx_RecValue": ("2F665009-54F0-473D-AE93-A04A83841272", 0, UI4),
    "PKEY_SysFx_RecFrameScale": ("94D53B6B-524F-4822-BD72-0BD9734844A2", 0, UI4),
    "PKEY_SysFx_MicValue": ("2B24BE42-A892-11DC-8314-0800200C9A66", 6, UI4),
}
DEFAULTS = {"PKEY_Eq_Bands0to2": 0x00141414, "PKEY_Eq_Bands3to6": 0x14141414, "PKEY_Eq_Bands7to9": 0x00141414}


def dword(*fields):
    """Packs (value, bit position, width or None for 'whole') fields the way the key layouts place them."""
    v = 0
    for value, shift, width in fields:
        if width is not None:
            value &= (1 << width) - 1
        v |= (value << shift) & 0xFFFFFFFF
    return v


def main():
    out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout.splitlines()
    failures = []
    seen = set()
    counts = {"eq": 0, "env": 0, "tyvorn": 0, "level": 0}
    for line in out:
        kind, rest = line.split(" ", 1)
        if kind == "key":
            name, raw, vt, default = rest.split()
            seen.add(name)
            fmtid, pid, want_vt = KEYS[name]
            want = uuid.UUID(fmtid).bytes_le + struct.pack("<I", pid)
            if bytes.fromhex(raw) != want or int(vt) != want_vt or int(default) != DEFAULTS.get(name, 0):
                failures.append(f"{name}: {raw} vt {vt} default {default}")
            continue
        args, result = rest.split(" -> ")
        a = [int(x) for x in args.split()]
        counts[kind] += 1
        if kind == "eq":
            bands, enable = a[:10], a[10]
            b = bytes(bands)
            want = [struct.unpack("<I", b[0:3] + bytes([0x80 if enable else 0]))[0],
                    struct.unpack("<I", b[3:7])[0], struct.unpack("<I", b[7:10] + b"\0")[0]]
            got = [int(x) for x in result.split()]
        elif kind == "env":
            en, again, room, damp, vshift, dry, wet, delay = a
            want = [dword((1 if en else 0, 31, 1), (vshift, 0, None)),
                    struct.unpack("<I", struct.pack("<HH", wet, dry))[0],
                    struct.unpack("<I", struct.pack("<HH", damp, room))[0],
                    struct.unpack("<I", struct.pack("<HH", again, delay))[0]]
            got = [int(x) for x in result.split()]
        elif kind == "tyvorn":
            en, mode, c, left, right = a
            want = [dword((1 if en else 0, 31, 1), (1 if mode == 1 else 0, 27, 1), (left, 16, None),
                          (right, 8, None), (c, 0, None))]
            got = [int(x) for x in result.split()]
        else:
            en, level = a
            want = [struct.unpack("<I", bytes([en & 0xFF, level & 0xFF, 0, 0]))[0], level * 0.5]
            parts = result.split()
            got = [int(parts[0]), float(parts[1])]
        if got != want:
            failures.append(f"{line}: expected {want}")
    missing = set(KEYS) - seen
    if missing:
        failures.append(f"keys missing from the table: {sorted(missing)}")
    if min(counts.values()) == 0:
        failures.append(f"the dump produced no cases of some kind: {counts}")
    for f in failures:
        print(f)
    print(f"{len(seen)} keys, {sum(counts.values())} encoded records checked; {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
