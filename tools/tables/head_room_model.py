"""The head-and-room model behind the headphone virtualiser's filters and the virtual speaker's
presets: loudspeakers on a circle around a listener in a room, heard at the two ears, at any
sample rate.

- Head: a rigid sphere (radius HEAD_RADIUS) with the ears at +-90 deg. Per ear and arrival
  direction, the path around the sphere gives the delay (a/c)(-cos t) on the lit side and
  (a/c)(t - pi/2) in the shadow, t the angle between the arrival and the ear's axis, and the
  diffraction gives a one-pole one-zero shadow filter whose high-frequency gain runs from +6 dB
  facing the ear down to -20 dB at 150 deg (the usual spherical-head approximation).
- Outer ear: sound from behind the frontal plane loses some treble (a gentle shelf).
- Loudspeaker: a smooth 16 kHz low-pass (4th-order Bessel), which also gives every arrival the
  short rise a measured response has.
- Room: a box, mirror-image sources up to the second reflection, each with 1/r spreading, a wall
  response per bounce (treble falling above 2 kHz) and the head's response for its own direction.
- Late reverberation: decaying noise with the interaural coherence of a diffuse field.
"""
import numpy as np
from scipy import signal

SOUND_SPEED = 343.0
HEAD_RADIUS = 0.079
EARS = (("left", np.array([0.0, 1.0, 0.0])), ("right", np.array([0.0, -1.0, 0.0])))
REAR_SHELF_DB = 6.0
SHADOW_CORNER = SOUND_SPEED / HEAD_RADIUS / np.pi  # 2 c / a in rad/s, in Hz


def ear_delay(theta):
    """Seconds from the head's centre to the ear, around the sphere."""
    if theta < np.pi / 2:
        return -HEAD_RADIUS / SOUND_SPEED * np.cos(theta)
    return HEAD_RADIUS / SOUND_SPEED * (theta - np.pi / 2)


class HeadRoomModel:
    """The model at sample rate fs. The listener sits listener_offset metres left of the circle's
    centre, so left and right are not exact mirror images; x points forward, y left, z up."""

    def __init__(self, fs, room=(6.0, 5.5, 2.8), listener=(2.8, 2.75 + 0.03, 1.2), listener_offset=0.03,
                 speaker_distance=1.8, wall_gain=0.55, tail_start_ms=4.0, rt60=0.35, fft_points=8192):
        self.fs = fs
        self.fft_points = fft_points
        self.freqs = np.fft.rfftfreq(fft_points, 1.0 / fs)
        self.room = np.array(room)
        self.listener = np.array(listener)
        self.circle_centre = self.listener - np.array([0.0, listener_offset, 0.0])
        self.speaker_distance = speaker_distance
        self.tail_start_ms = tail_start_ms
        self.rt60 = rt60
        self.loudspeaker = signal.freqz(*signal.bessel(4, 16000.0 / (fs / 2)), worN=self.freqs, fs=fs)[1]
        self.wall = wall_gain * self.one_pole_zero(6000.0, 2000.0)

    def one_pole_zero(self, f_zero, f_pole):
        """(1 + jf/f_zero) / (1 + jf/f_pole) on the model's frequencies."""
        return (1 + 1j * self.freqs / f_zero) / (1 + 1j * self.freqs / f_pole)

    def head_shadow(self, theta):
        """Diffraction of the sphere for an arrival at angle theta from the ear's axis."""
        alpha = 1.05 + 0.95 * np.cos(theta / np.radians(150.0) * np.pi)
        return self.one_pole_zero(SHADOW_CORNER / alpha, SHADOW_CORNER)

    def rear_shelf(self, direction):
        behind = max(0.0, -direction[0])
        g = 10 ** (-REAR_SHELF_DB * behind / 20)
        return self.one_pole_zero(4000.0 / g, 4000.0)

    def image_sources(self, source, max_order):
        """(position, reflection count) of the source and its mirror images in the room."""
        found = {}
        orders = range(-max_order, max_order + 1)
        for n in np.array(np.meshgrid(orders, orders, orders)).reshape(3, -1).T:
            for p in np.array(np.meshgrid((0, 1), (0, 1), (0, 1))).reshape(3, -1).T:
                count = int(np.sum(np.abs(n) + np.abs(n - p)))
                if count <= max_order:
                    position = 2 * n * self.room + (1 - 2 * p) * source
                    found[tuple(np.round(position, 9))] = (position, count)
        return list(found.values())

    def speaker(self, azimuth):
        return Speaker(self, azimuth)

    def tail_envelope(self, t):
        """The late reverberation's level over time t (seconds): starts at tail_start_ms, rises over 4 ms."""
        start = self.tail_start_ms / 1000
        return np.exp(-6.9 * (t - start) / self.rt60) * np.clip((t - start) / 0.004, 0, 1)

    def diffuse_tails(self, seed, level, taps):
        """The late reverberation at the two ears over taps samples: decaying noise with a diffuse
        field's coherence, at an RMS level (over both ears) of level."""
        rng = np.random.default_rng(seed)
        f = np.fft.rfftfreq(taps, 1.0 / self.fs)
        coherence = np.sinc(2 * f * 2 * HEAD_RADIUS * 1.5 / SOUND_SPEED)  # sin(kd)/(kd)
        n1 = np.fft.rfft(rng.standard_normal(taps))
        n2 = np.fft.rfft(rng.standard_normal(taps))
        treble = 1 / np.sqrt(1 + (f / 5000.0) ** 2)
        left = np.fft.irfft(n1 * treble, taps)
        right = np.fft.irfft((coherence * n1 + np.sqrt(1 - coherence ** 2) * n2) * treble, taps)
        envelope = self.tail_envelope(np.arange(taps) / self.fs)
        norm = level / np.sqrt(np.mean([np.sum((left * envelope) ** 2), np.sum((right * envelope) ** 2)]))
        return left * envelope * norm, right * envelope * norm


class Speaker:
    """One loudspeaker on the circle at azimuth (degrees, positive to the left) and its arrivals."""

    def __init__(self, model, azimuth):
        self.model = model
        a = np.radians(azimuth)
        self.position = model.circle_centre + model.speaker_distance * np.array([np.cos(a), np.sin(a), 0.0])
        self.arrivals = []  # per image: distance, unit direction from the head, wall response
        for position, count in model.image_sources(self.position, 2):
            offset = position - model.listener
            distance = np.linalg.norm(offset)
            self.arrivals.append((distance, offset / distance, model.wall ** count))
        direct = min(self.arrivals, key=lambda arrival: arrival[0])
        self.direct_distance = direct[0]
        self.zero_time = min(direct[0] / SOUND_SPEED + ear_delay(np.arccos(direct[1] @ axis)) for _, axis in EARS)

    def early_response(self, axis, start, shelf=1.0):
        """Direct sound and reflections at one ear, the nearer ear's direct sound at start samples,
        through shelf; fft_points samples."""
        m = self.model
        spectrum = np.zeros(len(m.freqs), dtype=complex)
        for distance, direction, wall in self.arrivals:
            theta = np.arccos(np.clip(direction @ axis, -1.0, 1.0))
            t = distance / SOUND_SPEED + ear_delay(theta) - self.zero_time + start / m.fs
            spectrum += (self.direct_distance / distance) * wall * m.head_shadow(theta) * m.rear_shelf(direction) * \
                np.exp(-2j * np.pi * m.freqs * t)
        return np.fft.irfft(spectrum * shelf * m.loudspeaker, m.fft_points)
