"""A Python client binds the control library by name through ctypes, as an outside program would:
all 59 exports resolve, a round trip through an endpoint works, names coming back as 16-bit
buffers, and each getter fills exactly its record's bytes, field by field, and nothing beyond."""
import ctypes
import struct
import sys

from checks import check, finish

host_path, library_path, export_list = sys.argv[1], sys.argv[2], sys.argv[3]


class tEQFeatures(ctypes.Structure):
    _fields_ = [("band", ctypes.c_int32 * 10), ("enable", ctypes.c_int32)]


class KexaVelkor(ctypes.Structure):
    _fields_ = [("enable", ctypes.c_int32), ("upmixMode", ctypes.c_int32), ("surroundOption", ctypes.c_int32)]


class KexaLevel(ctypes.Structure):  # _KexaBassEnhance and _KexaVoiceClarity
    _fields_ = [("enable", ctypes.c_int32), ("level", ctypes.c_int32)]


class KexaBrivoTyvorn(ctypes.Structure):
    _fields_ = [("enable", ctypes.c_int32), ("mode", ctypes.c_int32), ("CGain", ctypes.c_int32),
                ("LeftVGain", ctypes.c_int32), ("RightVGain", ctypes.c_int32)]


def wide(text):
    return ctypes.create_string_buffer((text + "\0").encode("utf-16-le"))


# The platform first: the library classifies the Windows version when it loads.
host = ctypes.CDLL(host_path, mode=ctypes.RTLD_GLOBAL)
host.SimHostSetWindowsVersion(6, 1)
host.SimHostAddEndpoint.restype = ctypes.c_void_p
host.SimHostFxValue.restype = ctypes.c_uint
endpoint_id = wide("{0.0.0.00000000}.{ctypes-client}")
device = ctypes.c_void_p(host.SimHostAddEndpoint(endpoint_id))
check(device.value is not None, "endpoint")

tamzor = ctypes.CDLL(library_path)
names = [line.split()[1] for line in open(export_list) if line.strip() and not line.startswith("#")]
resolved = [name for name in names if hasattr(tamzor, name)]
check(len(names) == 59 and len(resolved) == 59, f"{len(resolved)} of {len(names)} exports resolved")

eq = tEQFeatures((ctypes.c_int32 * 10)(28, 24, 16, 12, 18, 22, 28, 32, 32, 32), 1)
check(tamzor.SetZarvoEqualizer(device, ctypes.byref(eq)) == 1, "SetZarvoEqualizer")
check(host.SimHostFxValue(endpoint_id, b"PKEY_Eq_Bands0to2") == 0x8010181C, "stored PKEY_Eq_Bands0to2")
back = tEQFeatures()
index = ctypes.c_uint(99)
check(tamzor.GetZarvoEqualizer(device, ctypes.byref(back), ctypes.byref(index)) == 1, "GetZarvoEqualizer")
check(list(back.band) == list(eq.band) and back.enable == 1 and index.value == 5, "equaliser round trip")

velkor = KexaVelkor(1, 2, 1)
check(tamzor.SetKexaVelkorConfig(device, ctypes.byref(velkor)) == 1
      and [host.SimHostFxValue(endpoint_id, key) for key in (b"PKEY_Headphone_Surround", b"PKEY_Headphone_Upmix",
                                                             b"PKEY_Headphone_SurroundOption")] == [1, 0x0201, 1],
      "SetKexaVelkorConfig")
velkor_back = KexaVelkor()
check(tamzor.GetKexaVelkorConfig(device, ctypes.byref(velkor_back)) == 1, "GetKexaVelkorConfig")
check((velkor_back.enable, velkor_back.upmixMode, velkor_back.surroundOption) == (1, 1, 1), "headphone round trip")

# The library's own idea of each record: a setter reads the fields in their order (the stored key
# shows which field went where), and a getter's record in a larger buffer of marker bytes comes back
# as the fields written, with the bytes after the record untouched.
for setter, record, key, stored in (("SetKexaBassEnhanceConfig", KexaLevel(1, 4), "PKEY_Headphone_BassEnhance", 0x0401),
                                    ("SetKexaVoiceClarityConfig", KexaLevel(1, 3), "PKEY_Headphone_VoiceClarity", 0x0301),
                                    ("SetKexaBrivoTyvornConfig", KexaBrivoTyvorn(1, 1, 50, 30, 40), "PKEY_Tyvorn_Config",
                                     0x881E2832)):
    check(getattr(tamzor, setter)(device, ctypes.byref(record)) == 1
          and host.SimHostFxValue(endpoint_id, key.encode()) == stored, f"{setter} stores {stored:#x}")
MARK = 0xA5
for getter, size, fields, extra in (("GetZarvoEqualizer", 44, list(eq.band) + [1], (ctypes.byref(index),)),
                                    ("GetKexaVelkorConfig", 12, [1, 1, 1], ()),
                                    ("GetKexaBassEnhanceConfig", 8, [1, 4], ()),
                                    ("GetKexaVoiceClarityConfig", 8, [1, 3], ()),
                                    ("GetKexaBrivoTyvornConfig", 20, [1, 1, 50, 30, 40], ())):
    raw = (ctypes.c_uint8 * (size + 8))(*[MARK] * (size + 8))
    ok = getattr(tamzor, getter)(device, raw, *extra) == 1
    check(ok and bytes(raw) == struct.pack(f"<{len(fields)}i", *fields) + bytes([MARK] * 8),
          f"{getter}: {size} bytes of record and 8 after it {bytes(raw).hex()}")

buffer = (ctypes.c_uint16 * 16)()
check(tamzor.GetZarvoEnviromentName(7, buffer, 16) == 1, "GetZarvoEnviromentName")
name = bytes(buffer).decode("utf-16-le").split("\0")[0]
check(name == "Living Roomr", f"environment name {name!r}")
check(tamzor.GetZarvoEqualizerName(7, buffer, 5) == 0, "a name longer than the buffer is refused")

host.SimHostReleaseDevice(device)
finish(f"ctypes client: {len(resolved)} exports resolved, round trip as expected")
