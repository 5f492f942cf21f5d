"""A Python client binds the control library by name through ctypes, as an outside program would:
all 59 exports resolve, the five records have their sizes, and a round trip through an endpoint
works, names coming back as 16-bit buffers."""
import ctypes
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


for record, size in ((tEQFeatures, 44), (KexaVelkor, 12), (KexaLevel, 8), (KexaBrivoTyvorn, 20)):
    check(ctypes.sizeof(record) == size, f"size of {record.__name__}")
check(ctypes.sizeof(KexaLevel) == 8, "size of _KexaVoiceClarity")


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
check(tamzor.SetKexaVelkorConfig(device, ctypes.byref(velkor)) == 1, "SetKexaVelkorConfig")
velkor_back = KexaVelkor()
check(tamzor.GetKexaVelkorConfig(device, ctypes.byref(velkor_back)) == 1, "GetKexaVelkorConfig")
check((velkor_back.enable, velkor_back.upmixMode, velkor_back.surroundOption) == (1, 1, 1), "headphone round trip")

buffer = (ctypes.c_uint16 * 16)()
check(tamzor.GetZarvoEnviromentName(7, buffer, 16) == 1, "GetZarvoEnviromentName")
name = bytes(buffer).decode("utf-16-le").split("\0")[0]
check(name == "Living Roomr", f"environment name {name!r}")
check(tamzor.GetZarvoEqualizerName(7, buffer, 5) == 0, "a name longer than the buffer is refused")

host.SimHostReleaseDevice(device)
finish(f"ctypes client: {len(resolved)} exports resolved, round trip as expected")
