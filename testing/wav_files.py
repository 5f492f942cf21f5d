"""WAV files for the Python tests, written and read independently of the harnesses: every layout
the harnesses read, and the raw chunks of files they write."""
import struct

import numpy as np

# KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT after their first two bytes (the format tag).
_SUBTYPE_TAIL = bytes.fromhex("000000001000800000aa00389b71")


def riff_wave(chunks):
    """The bytes of a RIFF WAVE file of the given (id, body) chunks, in that order, each padded to
    an even length; a chunk given as (id, body, size) claims that size whatever its body holds."""
    def chunk(cid, data, size=None):
        return cid + struct.pack("<I", len(data) if size is None else size) + data + b"\0" * (len(data) & 1)
    body = b"WAVE" + b"".join(chunk(*c) for c in chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def rf64_wave(chunks, data_size):
    """The same as riff_wave, as RF64 (EBU Tech 3306): 0xFFFFFFFF in the RIFF size, a ds64 chunk
    first that states the file's and the data chunk's sizes in 64 bits (data_size for the data)."""
    riff = riff_wave(chunks)
    ds64 = struct.pack("<QQQI", len(riff) + 36 - 8, data_size, 0, 0)
    return b"RF64\xff\xff\xff\xffWAVE" + b"ds64" + struct.pack("<I", len(ds64)) + ds64 + riff[12:]


def write_sparse_wav(path, data_size, channels=2, rate=48000, bits=16):
    """A WAV file of data_size bytes of silence that takes no room on the disk (its data is a hole)."""
    with open(path, "wb") as f:
        f.write(riff_wave([(b"fmt ", pcm_format(channels, rate, bits)), (b"data", b"", data_size)]))
        f.truncate(44 + data_size)


def pcm_format(channels=2, rate=48000, bits=16):
    """The body of a plain integer format chunk."""
    block = channels * bits // 8
    return struct.pack("<HHIIHH", 1, channels, rate, (rate * block) & 0xFFFFFFFF, block, bits)


def write_wav(path, data, rate=48000, bits=16, fmt="int", extensible=False):
    """data: frames x channels floats in -1..1; float samples are always 32-bit."""
    frames, channels = data.shape
    if fmt == "float":
        payload, tag, bits = data.astype("<f4").tobytes(), 3, 32
    elif bits == 24:
        ints = np.round(data * 8388607).astype("<i4")
        payload, tag = b"".join(int(v).to_bytes(4, "little", signed=True)[:3] for v in ints.ravel()), 1
    else:
        scale = {16: 32767, 32: 2147483647}[bits]
        payload, tag = np.round(data * scale).astype({16: "<i2", 32: "<i4"}[bits]).tobytes(), 1
    block = channels * bits // 8
    if extensible:
        fmt_chunk = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, bits, 22, bits,
                                (1 << channels) - 1) + struct.pack("<H", tag) + _SUBTYPE_TAIL
    else:
        fmt_chunk = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt_chunk)) + fmt_chunk + b"data" + struct.pack("<I", len(payload)) + payload
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def wav_data(path):
    """The bytes of the file's data chunk."""
    with open(path, "rb") as f:
        raw = f.read()
    pos = 12
    while pos + 8 <= len(raw):
        size = int.from_bytes(raw[pos + 4:pos + 8], "little")
        if raw[pos:pos + 4] == b"data":
            return raw[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    raise AssertionError(f"{path}: no data chunk")


def read_wav(path):
    """(rate, frames x channels) of a 16-bit or float WAV file; integers scaled by 1/32768."""
    with open(path, "rb") as f:
        raw = f.read()
    pos, rate, channels, bits = 12, 0, 0, 0
    while pos + 8 <= len(raw):
        cid, size = raw[pos:pos + 4], int.from_bytes(raw[pos + 4:pos + 8], "little")
        if cid == b"fmt ":
            channels = int.from_bytes(raw[pos + 10:pos + 12], "little")
            rate = int.from_bytes(raw[pos + 12:pos + 16], "little")
            bits = int.from_bytes(raw[pos + 22:pos + 24], "little")
        elif cid == b"data":
            body = raw[pos + 8:pos + 8 + size]
            data = np.frombuffer(body, "<i2") / 32768.0 if bits == 16 else np.frombuffer(body, "<f4")
            return rate, data.reshape(-1, channels)
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk")
