#!/usr/bin/env python3
"""Disassembles the primitives library and a program linked with it, and checks that no code
runs an instruction beyond its processor level: VEX/ymm code only inside the AVX build
(namespace dsp_l4), SSE4.1 only in dsp_l3 and up, SSSE3 only in dsp_l2 and up, SSE3 only in
dsp_l1 and up, and no FMA, AVX2 or AVX-512 anywhere. A helper compiled for a higher level and
picked by the linker for a lower build would show up as a function outside its namespace.
Usage: check_level_isolation.py FILE..."""
import re
import subprocess
import sys

SSE3 = {"addsubps", "addsubpd", "haddps", "haddpd", "hsubps", "hsubpd", "lddqu", "movddup", "movshdup", "movsldup",
        "fisttp", "fisttps", "fisttpl", "fisttpll", "monitor", "mwait"}
SSSE3 = {"pabsb", "pabsw", "pabsd", "palignr", "phaddw", "phaddd", "phaddsw", "phsubw", "phsubd", "phsubsw",
         "pmaddubsw", "pmulhrsw", "pshufb", "psignb", "psignw", "psignd"}
SSE41 = {"blendps", "blendpd", "blendvps", "blendvpd", "pblendvb", "pblendw", "dpps", "dppd", "extractps", "insertps",
         "movntdqa", "mpsadbw", "packusdw", "pcmpeqq", "pextrb", "pextrd", "pextrq", "pinsrb", "pinsrd", "pinsrq",
         "pmaxsb", "pmaxsd", "pmaxud", "pmaxuw", "pminsb", "pminsd", "pminud", "pminuw", "pmuldq", "pmulld", "ptest",
         "roundps", "roundpd", "roundss", "roundsd", "phminposuw", "pmovsxbw", "pmovsxbd", "pmovsxbq", "pmovsxwd",
         "pmovsxwq", "pmovsxdq", "pmovzxbw", "pmovzxbd", "pmovzxbq", "pmovzxwd", "pmovzxwq", "pmovzxdq"}
SSE42 = {"pcmpestri", "pcmpestrm", "pcmpistri", "pcmpistrm", "pcmpgtq", "crc32", "crc32b", "crc32w", "crc32l",
         "crc32q"}
AVX2_ONLY = {"vpbroadcastb", "vpbroadcastw", "vpbroadcastd", "vpbroadcastq", "vbroadcasti128", "vperm2i128", "vpermd",
             "vpermq", "vpermps", "vpermpd", "vinserti128", "vextracti128", "vpmaskmovd", "vpmaskmovq", "vpsllvd",
             "vpsllvq", "vpsrlvd", "vpsrlvq", "vpsravd", "vpblendd"}

AVX_PERMUTES = {"vpermilps", "vpermilpd", "vperm2f128"}

FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
INSTRUCTION = re.compile(r"^\s+[0-9a-f]+:\s+(\S+)\s*(.*)$")
LEVEL_NS = re.compile(r"\bdsp_l([0-4])::")


def required_level(mnemonic, operands):
    """The level an instruction needs, or None when no level may use it."""
    if mnemonic.startswith(("vfmadd", "vfmsub", "vfnmadd", "vfnmsub")) or mnemonic in AVX2_ONLY:
        return None
    operands = re.sub(r"<.*>|#.*", "", operands)  # symbol names and comments
    if "%zmm" in operands or re.search(r"%k[0-7]", operands):
        return None
    # 256-bit integer operations are AVX2; the float permutes of AVX are not.
    if mnemonic.startswith("vp") and mnemonic not in AVX_PERMUTES and "%ymm" in operands:
        return None
    if mnemonic.startswith("v") or "%ymm" in operands:
        return 4
    base = mnemonic.rstrip("lqwb") if mnemonic.startswith("crc32") else mnemonic
    if mnemonic in SSE42 or base in SSE42:
        return 4
    if mnemonic in SSE41:
        return 3
    if mnemonic in SSSE3:
        return 2
    if mnemonic in SSE3:
        return 1
    return 0


def check(path):
    out = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", path], capture_output=True, text=True,
                         check=True).stdout
    problems, function, allowed, seen = [], "?", 0, set()
    for line in out.splitlines():
        m = FUNCTION.match(line)
        if m:
            function = m.group(1)
            ns = LEVEL_NS.search(function)
            allowed = int(ns.group(1)) if ns else 0
            if ns:
                seen.add(allowed)
            continue
        m = INSTRUCTION.match(line)
        if not m:
            continue
        mnemonic, operands = m.group(1), m.group(2)
        need = required_level(mnemonic, operands)
        if need is None or need > allowed:
            problems.append(f"{path}: {function}: '{mnemonic} {operands}' needs "
                            f"{'no level' if need is None else 'level %d' % need}, allowed {allowed}")
    return problems, seen


failed = False
for path in sys.argv[1:]:
    problems, seen = check(path)
    if seen != {0, 1, 2, 3, 4}:
        print(f"{path}: expected code of all five levels, found {sorted(seen)}")
        failed = True
    for p in problems[:50]:
        print(p)
    failed |= bool(problems)
    print(f"{path}: {'FAILED' if problems else 'ok'} ({len(problems)} problems)")
sys.exit(1 if failed else 0)
