#!/usr/bin/python3
"""Makes the virtual speaker's built-in preset blobs (apo/sysfx/dsp/virtual_speaker/presets/).

Two tables: six speaker-mode presets (three rooms at 44100 and 48000 Hz; only the surrounds feed
the shared tail) and seven of the second table (the plain "Stereo mixdown" at any rate, then three
rooms at 48000 and at 44100 Hz; every input feeds the tail). The filters come from the head-and-room
model of the headphone virtualiser (head_room_model.py) at the preset's
rate, per preset room and speaker layout:
- heads: per input (L, C, R, Ls, Rs) and ear, 1024 taps: the direct sound and the reflections up to
  the second order, faded out over the last 64 taps, plus that speaker's own late reverberation
  while it lasts within the head;
- tail: per ear 12 partitions of 512 taps, from 1024 samples on: the late reverberation shared by
  every input, faded out over the last partition. Each partition is band-limited to its bin count
  before it is encoded (see band_limit), as air absorption takes the treble out of a late tail.
The nearer ear of each speaker hears the direct sound HEAD_START samples in; the filters of a preset
are scaled together so that (L, left ear)'s head has the energy of the virtualiser's (L, left).
Coefficients are 20-bit integers times 2^-19 (maximum width 20, scale exponent 20), each group of 16
coded with the least width that holds it.

    make_virtual_speaker_presets.py [--check]   (see table_generator.py)
"""
import struct

import numpy as np
from scipy import linalg

import table_generator
from head_room_model import EARS, HeadRoomModel

HEAD_TAPS = 1024
PARTITION = 512
TAIL_PARTITIONS = 12
TAIL_BINS = (256, 238, 220, 202, 184, 166, 148, 131, 113, 95, 77, 59)
MAX_WIDTH = 20
SCALE_EXPONENT = 20
FULL_SCALE = 1 << (MAX_WIDTH - 1)
# Inputs L, C, R, Ls, Rs: gains to the left and right output of the plain mix-down, Q14.
MIX = ((8192, 0), (5792, 5792), (0, 8192), (8192, 0), (0, 8192))
RATE_CODES = {48000: 0, 44100: 1, None: 0xFF}
HEAD_START = 2.0  # samples
HEAD_FADE = 64
REFERENCE_ENERGY_DB = -4.7  # the virtualiser's (L, left)
FFT_POINTS = 16384

# Rooms: dimensions (m), listener position, speaker distance (m), wall gain per bounce, RT60 (s),
# late reverberation against the front speakers' direct sound (dB), speaker azimuths (degrees, left
# positive) for L, C, R, Ls, Rs.
STANDARD = (30.0, 0.0, -30.0, 110.0, -110.0)
ROOMS = {
    "reference": dict(room=(6.0, 5.5, 2.8), listener=(2.8, 2.78, 1.2), distance=1.8, wall=0.55, rt60=0.3,
                      reverb_db=-12.0, azimuths=STANDARD),
    "wide": dict(room=(6.0, 5.5, 2.8), listener=(2.8, 2.78, 1.2), distance=1.8, wall=0.55, rt60=0.3,
                 reverb_db=-12.0, azimuths=(45.0, 0.0, -45.0, 125.0, -125.0)),
    "near": dict(room=(4.5, 4.0, 2.6), listener=(2.2, 2.03, 1.2), distance=1.2, wall=0.4, rt60=0.22,
                 reverb_db=-16.0, azimuths=STANDARD),
    "small": dict(room=(6.0, 5.5, 2.8), listener=(2.8, 2.78, 1.2), distance=1.8, wall=0.55, rt60=0.35,
                  reverb_db=-8.0, azimuths=STANDARD),
    "medium": dict(room=(9.0, 7.0, 3.2), listener=(4.0, 3.53, 1.2), distance=2.2, wall=0.65, rt60=0.55,
                   reverb_db=-5.0, azimuths=STANDARD),
    "large": dict(room=(14.0, 10.0, 5.0), listener=(6.0, 5.03, 1.2), distance=2.8, wall=0.75, rt60=0.9,
                  reverb_db=-2.0, azimuths=STANDARD),
}
SPEAKER_MODE_SENDS = (0, 0, 0, 16384, 16384)
SECOND_SENDS = (16384,) * 5

# (file, preset id, rate, name, room, send gains); None for the room is the plain mix-down.
PRESETS = [
    ("speaker_mode_0", 2, 44100, "Speaker Mode 1 (Reference)", "reference", SPEAKER_MODE_SENDS),
    ("speaker_mode_1", 2, 48000, "Speaker Mode 1 (Reference)", "reference", SPEAKER_MODE_SENDS),
    ("speaker_mode_2", 3, 44100, "Speaker Mode 2 (Wide)", "wide", SPEAKER_MODE_SENDS),
    ("speaker_mode_3", 3, 48000, "Speaker Mode 2 (Wide)", "wide", SPEAKER_MODE_SENDS),
    ("speaker_mode_4", 1, 44100, "VeskVirtSpk2", "near", SPEAKER_MODE_SENDS),
    ("speaker_mode_5", 1, 48000, "VeskVirtSpk2", "near", SPEAKER_MODE_SENDS),
    ("second_0", 0, None, "Stereo mixdown", None, (0,) * 5),
    ("second_1", 1, 48000, "DH1", "small", SECOND_SENDS),
    ("second_2", 2, 48000, "DH2", "medium", SECOND_SENDS),
    ("second_3", 3, 48000, "DH3", "large", SECOND_SENDS),
    ("second_4", 1, 44100, "DH1", "small", SECOND_SENDS),
    ("second_5", 2, 44100, "DH2", "medium", SECOND_SENDS),
    ("second_6", 3, 44100, "DH3", "large", SECOND_SENDS),
]


_BAND_LIMITERS = {}


def band_limiter(bins):
    """The engine works on the frequencies (k + 1/2) / 1024 of the rate, k = 0..511, of a partition
    followed by 512 zeros: its bins m = 1..511 are k = 2m - 1 and, from the top, bins 512 - m are
    k = 2m, so a partition with this bin count reaches every k below 2 bins - 1 (and 2 bins). Band-
    limiting is the least-squares 512-tap filter whose response there is the partition's under a
    raised-cosine roll-off over the top eighth of the band, and nearly nothing from the first k not
    reached on. Its normal equations are symmetric Toeplitz: (first column of the system, first
    column of the right-hand side's operator)."""
    if bins not in _BAND_LIMITERS:
        k = np.arange(PARTITION, dtype=float)
        edge = 2 * bins - 1  # the first frequency not reached
        roll = max(8.0, edge / 8.0)
        taper = 0.5 - 0.5 * np.cos(np.pi * np.clip((edge - 1 - k) / roll, 0.0, 1.0))
        weight = np.where(k < edge - 1 - roll, 1.0, np.where(k >= edge, 1e3, 1e-3))
        if edge >= PARTITION:  # every frequency reached: the partition stays as it is
            taper, weight = np.ones(PARTITION), np.ones(PARTITION)
        # Sum over k of weight e^(j 2 pi (k + 1/2) d / 1024), real part, for lags d = 0..511.
        waves = np.cos(2 * np.pi * np.outer(np.arange(PARTITION), k + 0.5) / (2 * PARTITION))
        _BAND_LIMITERS[bins] = (waves @ weight, waves @ (weight * taper))
    return _BAND_LIMITERS[bins]


def band_limit(partition, bins):
    system, operator = band_limiter(bins)
    return linalg.solve_toeplitz(system, linalg.toeplitz(operator) @ np.asarray(partition, dtype=np.float64))


def room_model(fs, room):
    r = ROOMS[room]
    return HeadRoomModel(fs, room=r["room"], listener=r["listener"], listener_offset=0.03,
                         speaker_distance=r["distance"], wall_gain=r["wall"], rt60=r["rt60"],
                         fft_points=FFT_POINTS)


def make_filters(fs, room):
    """Heads [input][ear] of 1024 taps and the tail [ear] of 12 x 512 taps, scaled."""
    r = ROOMS[room]
    model = room_model(fs, room)
    length = HEAD_TAPS + TAIL_PARTITIONS * PARTITION
    fade = np.concatenate([np.ones(HEAD_TAPS - HEAD_FADE), 0.5 + 0.5 * np.cos(np.pi * np.arange(HEAD_FADE) / HEAD_FADE)])
    speakers = [model.speaker(azimuth) for azimuth in r["azimuths"]]
    early = [[s.early_response(axis, HEAD_START)[:HEAD_TAPS] * fade for _, axis in EARS] for s in speakers]
    # The late reverberation's energy over the whole filter, against the front speakers' direct sound.
    direct = np.mean([np.sum(early[k][ear][:int(HEAD_START) + 40] ** 2) for k, ear in ((0, 0), (2, 1))])
    level = np.sqrt(direct * 10 ** (r["reverb_db"] / 10))
    heads = []
    for k in range(5):
        late = model.diffuse_tails(100 + k, level, length)
        heads.append([early[k][ear] + late[ear][:HEAD_TAPS] for ear in range(2)])
    shared = model.diffuse_tails(200, level, length)
    tail_fade = np.concatenate([np.ones(length - HEAD_TAPS - PARTITION),
                                0.5 + 0.5 * np.cos(np.pi * np.arange(PARTITION) / PARTITION)])
    tails = []
    for ear in range(2):
        t = shared[ear][HEAD_TAPS:] * tail_fade
        tails.append(np.concatenate([band_limit(t[p * PARTITION:(p + 1) * PARTITION], TAIL_BINS[p])
                                     for p in range(TAIL_PARTITIONS)]))
    gain = 10 ** (REFERENCE_ENERGY_DB / 20) / np.sqrt(np.sum(heads[0][0] ** 2))
    return [[h * gain for h in pair] for pair in heads], [t * gain for t in tails]


def quantise(h):
    q = np.round(np.asarray(h) * FULL_SCALE)
    if np.any(q > FULL_SCALE - 1) or np.any(q < -FULL_SCALE):
        raise SystemExit("a coefficient does not fit the maximum width")
    return q.astype(np.int64)


class BitWriter:
    """Bits least significant first, each value's low bits first."""

    def __init__(self):
        self.out = bytearray()
        self.bits = 0
        self.count = 0

    def write(self, value, width):
        if width == 0:
            return
        self.bits |= (int(value) & ((1 << width) - 1)) << self.count
        self.count += width
        while self.count >= 8:
            self.out.append(self.bits & 0xFF)
            self.bits >>= 8
            self.count -= 8

    def finish(self):
        if self.count > 0:
            self.out.append(self.bits & 0xFF)
        return bytes(self.out)


def group_width(values):
    """The least two's-complement width that holds every value; 0 for all zeros."""
    width = 0
    for v in values:
        v = int(v)
        while not -(1 << width) <= v * 2 < (1 << width):
            width += 1
    return width


def encode_partitions(writer, partitions):
    for p in partitions:
        for group in np.asarray(p).reshape(-1, 16):
            width = group_width(group)
            writer.write(width, 5)
            for v in group:
                writer.write(v, width)


def encode(preset_id, rate_code, name, sends, tail_bins, mix, tails=None, heads=None, mask=None):
    """One version-2 blob. tails: [ear][12 x 512] integers; heads: [input][ear][1024] integers."""
    if mask is None:
        mask = 0x1F if tails is not None else 0
    writer = BitWriter()
    if mask & 1:
        encode_partitions(writer, [t[p * PARTITION:(p + 1) * PARTITION] for t in tails for p in range(TAIL_PARTITIONS)])
    for k, bit in enumerate((0x02, 0x04, 0x02, 0x08, 0x10)):
        if mask & bit:
            encode_partitions(writer, [h[p * PARTITION:(p + 1) * PARTITION] for h in heads[k] for p in range(2)])
    text = name.encode("ascii") + b"\0"
    body = struct.pack("<HBBBBBBB", 0, 0, 0, preset_id, rate_code, mask, MAX_WIDTH, SCALE_EXPONENT)
    body += struct.pack("<5h", *sends) + struct.pack("<12H", *tail_bins)
    body += struct.pack("<10h", *[g for row in mix for g in row])
    body += struct.pack("<BB", 0, len(text) - 1) + text + writer.finish()
    return struct.pack("<Bi", 2, 5 + len(body)) + body


def make_blob(preset_id, rate, name, room, sends):
    if room is None:
        return encode(preset_id, RATE_CODES[rate], name, sends, TAIL_BINS, MIX)
    heads, tails = make_filters(rate, room)
    return encode(preset_id, RATE_CODES[rate], name, sends, TAIL_BINS, MIX, tails=[quantise(t) for t in tails],
                  heads=[[quantise(h) for h in pair] for pair in heads])


def blob_maker(preset_id, rate, name, room, sends):
    def make():
        blob = make_blob(preset_id, rate, name, room, sends)
        print(f"{name!r}: id {preset_id}, {rate or 'any'} Hz, {len(blob)} bytes")
        return blob
    return make


if __name__ == "__main__":
    table_generator.main({f"apo/sysfx/dsp/virtual_speaker/presets/{file}.bin": blob_maker(preset_id, rate, name, room, sends)
                          for file, preset_id, rate, name, room, sends in PRESETS}, __doc__)
