#!/usr/bin/env python3
"""Independent model of the tick's figures in exact rational arithmetic.

Writes traces/<name>.expected for every traces/<name>.trace: what kvt-replay must print. Every operation of
the figures is done on Fractions and rounded explicitly: to a 64-bit significand (extended), 53 bits (double)
or 24 bits (single), to nearest with ties to even. Text is formed from the exact decimal value.
Also writes traces/large_totals.trace, which needs about a thousand ticks.

Run: python3 tests/measure/expected_figures.py
"""
from fractions import Fraction as F
import math
import pathlib

HERE = pathlib.Path(__file__).resolve().parent / "traces"
NAN = "nan"  # a quiet NaN
M64 = 1 << 64
LIMIT = 1 << 40


class DivByZero(Exception):
    pass


def rnd(x, bits):
    if x is NAN or x == 0:
        return x
    sign = -1 if x < 0 else 1
    a = abs(x)
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if F(2) ** e > a:
        e -= 1
    if F(2) ** (e + 1) <= a:
        e += 1
    scale = F(2) ** (bits - 1 - e)
    q, r = divmod(a.numerator * scale.numerator, a.denominator * scale.denominator)
    half = F(r, a.denominator * scale.denominator)
    if half > F(1, 2) or (half == F(1, 2) and q % 2):
        q += 1
    return sign * F(q) / scale


def ext(x):
    return rnd(x, 64)


def dbl(x):
    return rnd(x, 53)


def sgl(x):
    return rnd(x, 24)


def mul(a, b):
    return NAN if NAN in (a, b) else ext(a * b)


def add(a, b):
    return NAN if NAN in (a, b) else ext(a + b)


def div(a, b):
    if b is not NAN and b == 0:
        if a is NAN or a == 0:
            return NAN
        raise DivByZero()
    return NAN if NAN in (a, b) else ext(a / b)


def gt(a, b):
    return a is not NAN and a > b


R_UNIT = ext(1 / F("78108.738"))
R_643 = ext(1 / F("6.43"))
R_1000 = ext(F("0.001"))
R_6 = ext(F(1, 6))
R_100 = ext(F("0.01"))
D_533 = dbl(F("5.33"))
D_TURBO = dbl(F("99.9999"))
D_LIMIT = dbl(F("99.99"))
CLAMP = sgl(F("99.99"))
assert CLAMP == F(0x42C7FAE1 & 0x7FFFFF | 0x800000, 1 << 17)


def text(v):
    """The read-out text of a double (given exactly as a Fraction, or NAN)."""
    if v is NAN:
        return "NAN"
    if v == 0:
        return "0"
    sign = "-" if v < 0 else ""
    m = abs(v)
    e = len(str(m.numerator)) - len(str(m.denominator))  # 10^(e-1) <= m < 10^e after adjusting
    while F(10) ** (e - 1) > m:
        e -= 1
    while F(10) ** e <= m:
        e += 1
    # 18 significant digits, to nearest (ties to even)
    scaled = m * F(10) ** (18 - e)
    q, r = divmod(scaled.numerator, scaled.denominator)
    rem = F(r, scaled.denominator)
    if rem > F(1, 2) or (rem == F(1, 2) and q % 2):
        q += 1
    if q == 10 ** 18:
        q, e = 10 ** 17, e + 1
    # 15 digits, the sixteenth rounding up from 5
    q15, r3 = divmod(q, 1000)
    if r3 >= 500:
        q15 += 1
    if q15 == 10 ** 15:
        q15, e = 10 ** 14, e + 1
    digits = str(q15).rstrip("0")
    if -3 <= e <= 15:
        if e >= 1:
            if len(digits) <= e:
                return sign + digits + "0" * (e - len(digits))
            return sign + digits[:e] + "." + digits[e:]
        return sign + "0." + "0" * (-e) + digits
    body = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    return sign + body + "E" + str(e - 1)


def bar(wf):
    return 0 if wf is NAN else int(wf)  # int() of a Fraction truncates toward zero


class Model:
    def __init__(self):
        self.lifetime = F(1)
        self.bandwidth = F(6400)
        self.fill_rate = F(0)
        self.turbo = F(1)
        self.readouts = [""] * 11
        self.bars = [0, 0, 0]
        self.running = False
        self.clear()

    def clear(self):
        self.n = 0
        self.prev = {"t": 0, "c": 0, "i": 0}
        self.acc = {"t": 0, "c": 0, "i": 0}
        self.last = {"c": 0, "i": 0}
        self.delta = {"t": 0, "c": 0, "i": 0}
        self.scaled = F(0)

    def start(self, p, os_mode, user_mode, cal0, cal1):
        self.clear()
        self.p = p
        calibrated = not (self.lifetime >= F(3, 2))
        out = ["start"]
        error = None
        try:
            if calibrated:
                ticks = (cal1 - cal0) % M64
                self.fill_rate = dbl(div(F(1000000), F(ticks)))
            for event in (0x3C, 0xC0):
                word = event | (user_mode << 16) | (os_mode << 17) | (1 << 22)
                out.append("0x%x=0x%x" % (0x186 if event == 0x3C else 0x187, word))
        except DivByZero:
            error = "Floating point division by zero"
        out += ["interval=%d" % (p * 77), "calibrated=%d" % calibrated]
        if error:
            out.append("error:" + error)
        self.running = True
        return "\t".join(out)

    def stop(self):
        self.running = False
        self.clear()
        return "\t".join(["stop", "0x186=0x0", "0xc1=0x0", "0x187=0x0", "0xc2=0x0"])

    def tick(self, tsc, r0, r1, refused):
        charts = ["-", "-", "-"]
        status = "ok"
        try:
            if refused:
                raise PermissionError()
            self.sample(tsc, r0 & (LIMIT - 1), r1 & (LIMIT - 1))
            self.figures(charts)
        except PermissionError:
            status = "error:Privileged instruction"
        except DivByZero:
            status = "error:Floating point division by zero"
        return "\t".join(["tick"] + self.readouts + [str(b) for b in self.bars] + charts + [status])

    def sample(self, tsc, c, i):
        d = (tsc - self.prev["t"]) % M64
        if self.n > 0:
            self.acc["t"] = (self.acc["t"] + d) % M64
        self.prev["t"] = tsc
        self.delta["t"] = d
        for key, raw in (("c", c), ("i", i)):
            d = (raw - self.prev[key]) % M64  # signed difference kept as its 64-bit pattern
            if self.n > 0:
                if d > LIMIT:
                    d = self.last[key]
                    self.prev[key] = 0
                else:
                    self.prev[key] = raw
                self.acc[key] = (self.acc[key] + d) % M64
            self.last[key] = d
            self.delta[key] = d
        self.n += 1

    def show(self, k, value):
        self.readouts[k - 1] = text(value)

    def figures(self, charts):
        n = self.n
        dt, dc, di = F(self.delta["t"]), F(self.delta["c"]), F(self.delta["i"])
        wf = F(0)
        self.scaled = dbl(mul(F(self.acc["t"] // self.p), R_UNIT))
        if n > 1:
            wf = sgl(mul(div(dc, dt), F(100)))
        if gt(wf, D_TURBO):
            self.turbo = dbl(mul(wf, R_100))
            wf = CLAMP
        else:
            self.turbo = F(1)
        self.show(1, wf)
        self.bars[0] = bar(wf)
        charts[0] = str(bar(wf))
        if n > 1:
            x = div(mul(div(di, dc), self.scaled), F(n - 1))
            x = mul(mul(mul(x, R_1000), D_533), self.turbo)
            wf = sgl(div(x, mul(self.bandwidth, R_1000)))
        self.show(2, wf)
        wf = sgl(mul(wf, F(10)))
        if gt(wf, D_LIMIT):
            wf = CLAMP
        self.bars[1] = bar(wf)
        charts[1] = str(bar(wf))
        if n > 1:
            wf = sgl(mul(mul(div(di, dc), R_6), F(100)))
        if gt(wf, D_LIMIT):
            wf = CLAMP
        self.show(3, wf)
        self.bars[2] = bar(wf)
        charts[2] = str(bar(wf))
        self.show(4, self.turbo)
        self.lifetime = dbl(self.lifetime + 1)
        if n > 1:
            mf = div(self.scaled, F(n - 1))
            self.show(5, dbl(mf))
            bw = mul(mul(mul(add(mul(mf, self.fill_rate), F(2527)), R_643), F(8)), F(2))
            self.bandwidth = dbl(bw)
            self.show(6, self.bandwidth)
            self.show(7, sgl(mul(mul(mul(mf, R_1000), F(6)), self.turbo)))
        self.show(8, dbl(F(self.acc["c"])))
        self.show(9, dbl(F(self.acc["i"])))
        if n > 1:
            self.show(10, dbl(mul(mul(div(di, dc), mul(mf, R_1000)), self.turbo)))
        self.show(11, sgl(F(self.acc["t"])))


def number(s):
    return int(s, 16) if s.lower().startswith("0x") else int(s, 10)


def expected(trace):
    m = Model()
    out = []
    for line in trace.splitlines():
        f = line.split("#", 1)[0].split()
        if not f:
            continue
        if f[0] == "start":
            out.append(m.start(*[number(x) for x in f[1:]]))
        elif f[0] == "tick":
            out.append(m.tick(number(f[1]), number(f[2]), number(f[3]), False))
        elif f[0] == "fault":
            out.append(m.tick(number(f[1]), 0, 0, True))
        elif f[0] == "stop":
            out.append(m.stop())
        else:
            raise ValueError(line)
    return "".join(x + "\n" for x in out)


def large_totals():
    """About a thousand ticks whose totals pass 10^15: every other reading wraps and is replaced."""
    lines = ["# Totals of 10^15 and more: the counters alternate between an accepted reading near 2^40",
             "# and a lower one that is replaced by it. Written by expected_figures.py.",
             "start 1 1 1 0 2900000", "tick 1000000000000 0 0"]
    tsc = 1000000000000
    for k in range(1, 1001):
        tsc += 223300000000 + k
        c = (LIMIT - 1 - k) if k % 2 else 17
        i = (LIMIT - 7 - 3 * k) if k % 2 else 3
        lines.append("tick %d %d %d" % (tsc, c, i))
    lines.append("stop")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    (HERE / "large_totals.trace").write_text(large_totals())
    for path in sorted(HERE.glob("*.trace")):
        path.with_suffix(".expected").write_text(expected(path.read_text()))
        print("wrote", path.with_suffix(".expected").name)
