"""An AC-3 frame parser written from the A/52 syntax, independent of the encoder: it reads every
field of every block, runs the standard's bit allocation to know each mantissa's width, checks
the values this encoder must write and the frame's constraints, and accounts for every bit."""
import os

TABLES = os.path.join(os.path.dirname(__file__), "..", "..", "tables", "a52")


def _table(name):
    with open(os.path.join(TABLES, name)) as f:
        return [int(v, 0) for line in f.read().splitlines()[1:] for v in line.split()]


BNDTAB = _table("band_start_table_7_12.txt")
BNDSZ = _table("band_size_table_7_12.txt")
MASKTAB = _table("masktab_table_7_13.txt")
LATAB = _table("log_add_table_7_14.txt")
HTH = _table("hearing_threshold_table_7_15.txt")[0::3]
BAPTAB = _table("bap_table_7_16.txt")
SLOWDEC = _table("slow_decay_table_7_6.txt")
FASTDEC = _table("fast_decay_table_7_7.txt")
SLOWGAIN = _table("slow_gain_table_7_8.txt")
DBPBTAB = _table("db_per_bit_table_7_9.txt")
FLOORTAB = [v - 0x10000 if v & 0x8000 else v for v in _table("floor_table_7_10.txt")]
FASTGAIN = _table("fast_gain_table_7_11.txt")
NFCHANS = [2, 1, 2, 3, 3, 4, 4, 5]
MANT_BITS = {3: 3, 5: 4, 14: 14, 15: 16}


class Bits:
    def __init__(self, data):
        self.value = int.from_bytes(data, "big")
        self.size = len(data) * 8
        self.pos = 0

    def get(self, n):
        assert self.pos + n <= self.size, f"read past the frame at bit {self.pos}"
        self.pos += n
        return (self.value >> (self.size - self.pos)) & ((1 << n) - 1) if n else 0


def crc16(words):
    reg = 0
    for w in words:
        reg ^= w
        for _ in range(16):
            reg = ((reg << 1) ^ 0x8005) & 0xFFFF if reg & 0x8000 else (reg << 1) & 0xFFFF
    return reg


def bit_allocation(exps, end, sdcy, fdcy, sgain, dbpb, floor, fgain, snroffset):
    """The A/52 parametric allocation over bins 0..end-1: the bap of each bin."""
    psd = [3072 - (e << 7) for e in exps[:end]]

    def logadd(a, b):
        c = a - b
        return (a if c >= 0 else b) + LATAB[min(abs(c) >> 1, 255)]

    bndpsd = []
    b = 0
    band = 0
    while True:
        last = min(BNDTAB[band] + BNDSZ[band], end)
        acc = psd[b]
        b += 1
        while b < last:
            acc = logadd(acc, psd[b])
            b += 1
        bndpsd.append(acc)
        band += 1
        if end <= last:
            break
    bndend = MASKTAB[end - 1] + 1
    sdecay, fdecay, sg, dbknee, fl, fg = (SLOWDEC[sdcy], FASTDEC[fdcy], SLOWGAIN[sgain], DBPBTAB[dbpb],
                                           FLOORTAB[floor], FASTGAIN[fgain])

    def lowcomp(lc, b0, b1, band):
        if band < 7:
            return 384 if b0 + 256 == b1 else max(0, lc - 64) if b0 > b1 else lc
        if band < 20:
            return 320 if b0 + 256 == b1 else max(0, lc - 64) if b0 > b1 else lc
        return max(0, lc - 128)

    tail = lambda band: bndend == 7 and band == 6  # noqa: E731
    excite = [0] * bndend
    lc = lowcomp(0, bndpsd[0], bndpsd[1], 0)
    excite[0] = bndpsd[0] - fg - lc
    lc = lowcomp(lc, bndpsd[1], bndpsd[2], 1)
    excite[1] = bndpsd[1] - fg - lc
    begin = 7
    for band in range(2, 7):
        if not tail(band):
            lc = lowcomp(lc, bndpsd[band], bndpsd[band + 1], band)
        fast = bndpsd[band] - fg
        slow = bndpsd[band] - sg
        excite[band] = fast - lc
        if not tail(band) and bndpsd[band] <= bndpsd[band + 1]:
            begin = band + 1
            break
    for band in range(begin, min(bndend, 22)):
        if not tail(band):
            lc = lowcomp(lc, bndpsd[band], bndpsd[band + 1], band)
        fast = max(fast - fdecay, bndpsd[band] - fg)
        slow = max(slow - sdecay, bndpsd[band] - sg)
        excite[band] = max(fast - lc, slow)
    for band in range(22, bndend):
        fast = max(fast - fdecay, bndpsd[band] - fg)
        slow = max(slow - sdecay, bndpsd[band] - sg)
        excite[band] = max(fast, slow)
    mask = []
    for band in range(bndend):
        if bndpsd[band] < dbknee:
            excite[band] += (dbknee - bndpsd[band]) >> 2
        mask.append(max(excite[band], HTH[band]))
    bap = []
    b = 0
    band = 0
    while True:
        last = min(BNDTAB[band] + BNDSZ[band], end)
        m = mask[band] - snroffset - fl
        m = max(m, 0)
        m = (m & 0x1FE0) + fl
        while b < last:
            bap.append(BAPTAB[max(0, min(63, (psd[b] - m) >> 5))])
            b += 1
        band += 1
        if end <= last:
            break
    return bap


def read_exponents(bits, strategy, ngrps, first_bits=4):
    size = {1: 1, 2: 2, 3: 4}[strategy]
    exps = [bits.get(first_bits)]
    for _ in range(ngrps):
        code = bits.get(7)
        assert code <= 124, f"exponent group code {code}"
        for digit in (code // 25, code % 25 // 5, code % 5):
            value = exps[-1] + digit - 2
            exps += [value] * size
    assert all(0 <= e <= 24 for e in exps), f"exponent out of 0..24: {exps}"
    return exps


def parse_frame(frame):
    """Every field of one 2560-byte frame; returns a summary or raises AssertionError."""
    assert len(frame) == 2560, len(frame)
    words = [int.from_bytes(frame[i:i + 2], "big") for i in range(0, 2560, 2)]
    assert crc16(words[1:800]) == 0, "crc1"
    assert crc16(words[800:1280]) == 0, "crc2"
    b = Bits(frame)
    assert b.get(16) == 0x0B77
    b.get(16)  # crc1
    assert b.get(2) == 0, "fscod"
    assert b.get(6) == 36, "frmsizecod"
    assert b.get(5) == 4, "bsid"
    assert b.get(3) == 0, "bsmod"
    acmod = b.get(3)
    assert acmod in (2, 7), f"acmod {acmod}"
    if acmod & 1 and acmod != 1:
        assert b.get(2) == 0, "cmixlev"
    if acmod & 4:
        assert b.get(2) == 0, "surmixlev"
    if acmod == 2:
        b.get(2)  # dsurmod
    lfeon = b.get(1)
    dialnorm = b.get(5)
    assert dialnorm != 0
    # compre, langcode, audprodie, copyrightb, origbs, timecod1e, timecod2e, addbsie
    assert [b.get(1) for _ in range(8)] == [0, 0, 0, 0, 1, 0, 0, 0]
    nf = NFCHANS[acmod]
    summary = {"acmod": acmod, "lfeon": lfeon, "blocks": []}
    params = None
    offsets = None
    for blk in range(6):
        start = b.pos
        blksw = [b.get(1) for _ in range(nf)]
        dith = [b.get(1) for _ in range(nf)]
        assert b.get(1) == 0, "dynrnge"
        cplstre = b.get(1)
        assert cplstre == (1 if blk == 0 else 0), "cplstre"
        if cplstre:
            assert b.get(1) == 0, "cplinu"
        if acmod == 2:
            rematstr = b.get(1)
            assert rematstr == (1 if blk == 0 else 0)
            if rematstr:
                assert b.get(4) == 0, "rematflg"
        strategies = [b.get(2) for _ in range(nf)]
        assert all(s in (2, 3) for s in strategies), strategies
        if lfeon:
            assert b.get(1) == 1, "lfeexpstr"
        for _ in range(nf):
            assert b.get(6) == 36, "chbwcod"
        exps = []
        for ch in range(nf):
            ngrps = {2: (181 - 1 + 3) // 6, 3: (181 - 1 + 9) // 12}[strategies[ch]]
            exps.append(read_exponents(b, strategies[ch], ngrps))
            assert len(exps[-1]) == 181
            assert b.get(2) == 0, "gainrng"
        if lfeon:
            exps.append(read_exponents(b, 1, 2))
        baie = b.get(1)
        assert baie == (1 if blk == 0 else 0), "baie"
        if baie:
            params = (b.get(2), b.get(2), b.get(2), b.get(2), b.get(3))
            assert params == (2, 1, 1, 2, 7), params
        assert b.get(1) == 1, "snroffste"
        csnr = b.get(6)
        fine = []
        for _ in range(nf + lfeon):
            fine.append(b.get(4))
            assert b.get(3) == 4, "fgaincod"
        assert len(set(fine)) == 1, "one fine offset for every channel"
        assert b.get(1) == 0, "deltbaie"
        skip = 0
        if b.get(1):
            skipl = b.get(9)
            for _ in range(skipl):
                assert b.get(8) == 0, "skip bytes are zero"
            skip = 9 + 8 * skipl
        offsets = (csnr, fine[0])
        mantissa_start = b.pos
        if csnr == 0 and fine[0] == 0:
            baps = [[0] * len(e) for e in exps]
        else:
            snroffset = ((csnr - 15) * 16 + fine[0]) * 4
            baps = [bit_allocation(e, len(e), *params, 4, snroffset) for e in exps]
        pending = {1: 0, 2: 0, 4: 0}
        for ch_baps in baps:
            for bap in ch_baps:
                if bap in (1, 2, 4):
                    size = 2 if bap == 4 else 3
                    if pending[bap] == 0:
                        code = b.get({1: 5, 2: 7, 4: 7}[bap])
                        assert code < {1: 27, 2: 125, 4: 121}[bap], f"group code {code} of bap {bap}"
                        pending[bap] = size
                    pending[bap] -= 1
                elif bap in (3, 5):
                    code = b.get(MANT_BITS[bap])
                    assert code < (7 if bap == 3 else 15), f"code {code} of bap {bap}"
                elif bap:
                    b.get(MANT_BITS.get(bap, bap - 1))
        summary["blocks"].append({"start": start, "end": b.pos, "mantissas": mantissa_start, "blksw": blksw,
                                  "dith": dith, "strategies": strategies, "snr": offsets, "skip": skip})
        assert not any(blksw[c] and dith[c] for c in range(nf)), "dither on a switched block"
    end = b.pos
    assert end <= 20480 - 18
    while b.pos < 20480 - 18:
        assert b.get(min(16, 20480 - 18 - b.pos)) == 0, "auxiliary bits are zero"
    assert b.get(1) == 0, "auxdatae"
    assert b.get(1) == 0, "crcrsv"
    b.get(16)
    assert b.pos == 20480
    blocks = summary["blocks"]
    assert blocks[1]["end"] <= 12800, "blocks 0 and 1 within the first 5/8"
    assert blocks[5]["mantissas"] >= 12800, "block 5's mantissas in the last 3/8"
    summary["padding"] = 20480 - 18 - end
    return summary


def parse_stream(data):
    assert len(data) % 2560 == 0, len(data)
    return [parse_frame(data[i:i + 2560]) for i in range(0, len(data), 2560)]
