#!/usr/bin/env python3
"""Makes the web build's soundfont: the part of a General MIDI SoundFont 2 that songs play.

  sf2subset.py SOUNDFONT OUT SONG [SONG ...]

A whole General MIDI set is megabytes of samples, and a page fetches all of it; a song uses a
handful of instruments over a few octaves. Kept are the presets the songs select (as the
synthesizer would find them: an absent drum kit falls back to kit 0, an absent bank to bank
0), and of each, only the zones that sound a key the songs play on a channel that selects it
(a zone is chosen by the key a note starts on, however it bends later), with the samples
those zones use. The result is
an SF2 file a synthesizer plays exactly as the whole set for those songs. Its name says it is
a modified copy, as the set's licence asks.
"""

import struct
import sys

DRUM_CHANNEL = 9
DRUM_BANK = 128
GEN_KEY_RANGE = 43
GEN_INSTRUMENT = 41
GEN_SAMPLE = 53
SAMPLE_GUARD = 46  # zero points after each sample, as the format asks
LINKED_TYPES = (2, 4, 8)  # right, left, linked: the sample link names a partner


def fail(message):
    sys.exit(f"sf2subset: {message}")


# --- Songs ------------------------------------------------------------------------------

class Usage:
    """What the songs ask of the soundfont: per (bank, program), the keys played."""

    def __init__(self):
        self.keys = {}  # (bank, program) -> set of keys

    def add(self, preset, keys):
        self.keys[preset] = self.keys.get(preset, set()) | keys


def read_varlen(data, at):
    value = 0
    for _ in range(4):
        byte = data[at]
        at += 1
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            return value, at
    fail("a variable-length number runs on")


def song_events(path):
    """Every channel event of a Standard MIDI File as (tick, status, data1, data2)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"MThd":
        fail(f"{path} is not a Standard MIDI File")
    header_length = struct.unpack(">I", data[4:8])[0]
    tracks = struct.unpack(">H", data[10:12])[0]
    at = 8 + header_length
    events = []
    for _ in range(tracks):
        if data[at:at + 4] != b"MTrk":
            fail(f"{path}: a track is missing")
        length = struct.unpack(">I", data[at + 4:at + 8])[0]
        at += 8
        end = at + length
        tick, running = 0, 0
        while at < end:
            delta, at = read_varlen(data, at)
            tick += delta
            status = data[at]
            if status & 0x80:
                at += 1
            else:
                status = running
            if status == 0xFF:
                at += 1
                length, at = read_varlen(data, at)
                at += length
            elif status in (0xF0, 0xF7):
                length, at = read_varlen(data, at)
                at += length
            else:
                running = status
                size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
                events.append((tick, status, data[at], data[at + 1] if size == 2 else 0))
                at += size
        at = end
    events.sort(key=lambda e: e[0])  # stable: a track's order holds within a tick
    return events


def song_usage(path, usage):
    programs = {c: 0 for c in range(16)}
    banks = {c: 0 for c in range(16)}
    used = {}  # (bank, program) -> keys
    for _, status, data1, data2 in song_events(path):
        kind, channel = status & 0xF0, status & 0x0F
        if kind == 0xC0:
            programs[channel] = data1
        elif kind == 0xB0 and data1 == 0:
            banks[channel] = data2
        elif kind == 0x90 and data2 > 0:
            bank = DRUM_BANK if channel == DRUM_CHANNEL else banks[channel]
            used.setdefault((bank, programs[channel]), set()).add(data1)
    for preset, keys in used.items():
        usage.add(preset, keys)


# --- SoundFont --------------------------------------------------------------------------

RECORDS = {  # pdta sub-chunk: (format, size)
    "phdr": ("<20sHHHIII", 38),
    "pbag": ("<HH", 4),
    "pmod": ("<10s", 10),
    "pgen": ("<Hh", 4),
    "inst": ("<20sH", 22),
    "ibag": ("<HH", 4),
    "imod": ("<10s", 10),
    "igen": ("<Hh", 4),
    "shdr": ("<20sIIIIIBbHH", 46),
}


def chunks(data, at, end):
    while at + 8 <= end:
        ident = data[at:at + 4].decode("latin-1")
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        yield ident, at + 8, size
        at += 8 + size + (size & 1)


def read_soundfont(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"sfbk":
        fail(f"{path} is not a SoundFont 2 file")
    lists = {}
    for ident, at, size in chunks(data, 12, len(data)):
        if ident == "LIST":
            lists[data[at:at + 4].decode("latin-1")] = (at + 4, at + size)
    if not {"INFO", "sdta", "pdta"} <= lists.keys():
        fail(f"{path} lacks a part of a SoundFont")
    info = [(i, data[a:a + s]) for i, a, s in chunks(data, *lists["INFO"])]
    sdta = {i: data[a:a + s] for i, a, s in chunks(data, *lists["sdta"])}
    pdta = {}
    for ident, at, size in chunks(data, *lists["pdta"]):
        if ident in RECORDS:
            fmt, record = RECORDS[ident]
            pdta[ident] = [struct.unpack(fmt, data[at + i:at + i + record])
                           for i in range(0, size - size % record, record)]
    if set(RECORDS) - pdta.keys() or "smpl" not in sdta:
        fail(f"{path} lacks a part of a SoundFont")
    return info, sdta, pdta


def zones(headers, bags, gens, mods, index, bag_field):
    """The zones of header `index`: lists of its generators and of its modulators."""
    first, last = headers[index][bag_field], headers[index + 1][bag_field]
    return [(gens[bags[b][0]:bags[b + 1][0]], mods[bags[b][1]:bags[b + 1][1]])
            for b in range(first, last)]


def key_range(generators):
    for oper, amount in generators:
        if oper == GEN_KEY_RANGE:
            low, high = amount & 0xFF, (amount >> 8) & 0xFF
            return low, high
    return 0, 127


def sounds(generators, keys):
    low, high = key_range(generators)
    return any(low <= k <= high for k in keys)


def target(generators, oper):
    return next((amount for o, amount in generators if o == oper), None)


def subset(info, sdta, pdta, usage):
    presets = pdta["phdr"][:-1]
    by_number = {(p[2], p[1]): i for i, p in enumerate(presets)}

    def find(bank, program):
        for key in ((bank, program), (bank, 0) if bank == DRUM_BANK else (0, program)):
            if key in by_number:
                return by_number[key]
        return None

    wanted = {}  # preset index -> keys
    for (bank, program), keys in usage.keys.items():
        index = find(bank, program)
        if index is not None:
            wanted[index] = wanted.get(index, set()) | keys

    # Presets, and the keys each instrument must still sound.
    new_presets, instrument_keys = [], {}
    for index in sorted(wanted):
        keys = wanted[index]
        kept = []
        for generators, modulators in zones(pdta["phdr"], pdta["pbag"], pdta["pgen"],
                                            pdta["pmod"], index, 3):
            instrument = target(generators, GEN_INSTRUMENT)
            if instrument is None:
                kept.append((generators, modulators))  # the global zone
            elif sounds(generators, keys):
                kept.append((generators, modulators))
                low, high = key_range(generators)
                instrument_keys[instrument] = (instrument_keys.get(instrument, set())
                                               | {k for k in keys if low <= k <= high})
        new_presets.append((presets[index], kept))

    # Instruments, and the samples they use.
    new_instruments, samples = {}, set()
    for instrument in sorted(instrument_keys):
        keys = instrument_keys[instrument]
        kept = []
        for generators, modulators in zones(pdta["inst"], pdta["ibag"], pdta["igen"],
                                            pdta["imod"], instrument, 1):
            sample = target(generators, GEN_SAMPLE)
            if sample is None or sounds(generators, keys):
                kept.append((generators, modulators))
                if sample is not None:
                    samples.add(sample)
        new_instruments[instrument] = kept
    headers = pdta["shdr"]
    for sample in list(samples):
        if headers[sample][9] & 0x7FFF in LINKED_TYPES:
            samples.add(headers[sample][8])

    # Samples, packed anew, each followed by its guard of silence.
    smpl, sm24 = sdta["smpl"], sdta.get("sm24")
    new_smpl, new_sm24, new_headers, sample_index = bytearray(), bytearray(), [], {}
    for sample in sorted(samples):
        name, start, end, loop_start, loop_end, rate, pitch, correction, link, kind = \
            headers[sample]
        if not start <= loop_start <= loop_end <= end or 2 * end > len(smpl):
            fail(f"sample {sample} lies outside the sample data")
        at = len(new_smpl) // 2
        new_smpl += smpl[2 * start:2 * end] + bytes(2 * SAMPLE_GUARD)
        if sm24 is not None:
            new_sm24 += sm24[start:end] + bytes(SAMPLE_GUARD)
        sample_index[sample] = len(new_headers)
        new_headers.append([name, at, at + end - start, at + loop_start - start,
                            at + loop_end - start, rate, pitch, correction, link, kind])
    for header in new_headers:
        if header[9] & 0x7FFF in LINKED_TYPES:
            header[8] = sample_index[header[8]]
    new_headers.append(headers[-1][:1] + (0,) * 9)

    instrument_index = {old: new for new, old in enumerate(new_instruments)}

    def retarget(generators, oper, index):
        return [(o, index[a] if o == oper else a) for o, a in generators]

    def flatten(entries, oper, index, name_of):
        """Header, bag, generator and modulator records of the kept entries."""
        heads, bags, gens, mods = [], [], [], []
        for head, kept in entries:
            heads.append(name_of(head, len(bags)))
            for generators, modulators in kept:
                bags.append((len(gens), len(mods)))
                gens += retarget(generators, oper, index)
                mods += modulators
        bags.append((len(gens), len(mods)))
        gens.append((0, 0))
        mods.append((bytes(10),))
        return heads, bags, gens, mods

    phdr, pbag, pgen, pmod = flatten(
        new_presets, GEN_INSTRUMENT, instrument_index,
        lambda p, bag: (p[0], p[1], p[2], bag, p[4], p[5], p[6]))
    phdr.append((b"EOP", 0, 0, len(pbag) - 1, 0, 0, 0))
    inst, ibag, igen, imod = flatten(
        [(pdta["inst"][i], kept) for i, kept in new_instruments.items()], GEN_SAMPLE,
        sample_index, lambda i, bag: (i[0], bag))
    inst.append((b"EOI", len(ibag) - 1))

    records = {"phdr": phdr, "pbag": pbag, "pmod": pmod, "pgen": pgen, "inst": inst,
               "ibag": ibag, "imod": imod, "igen": igen, "shdr": new_headers}
    sdta_out = {"smpl": bytes(new_smpl)}
    if sm24 is not None:
        sdta_out["sm24"] = bytes(new_sm24)
    return info, sdta_out, records


def chunk(ident, body):
    return ident.encode("latin-1") + struct.pack("<I", len(body)) + body + b"\0" * (len(body) & 1)


def zstr(text):
    raw = text.encode("latin-1")[:255] + b"\0"
    return raw + b"\0" * (len(raw) & 1)


def write_soundfont(path, info, sdta, records, source_name):
    info_out = b""
    for ident, body in info:
        if ident == "INAM":
            name = body.rstrip(b"\0").decode("latin-1")
            body = zstr(f"{name} (subset)")
        info_out += chunk(ident, body)
    info_out += chunk("ICMT", zstr(
        f"A subset of {source_name}: only the presets, zones and samples that the songs of "
        "one program play. Changed by that program's build, not by the set's authors."))
    sdta_out = b"".join(chunk(i, b) for i, b in sdta.items())
    pdta_out = b"".join(
        chunk(ident, b"".join(struct.pack(RECORDS[ident][0], *r) for r in records[ident]))
        for ident in RECORDS)
    body = (b"sfbk" + chunk("LIST", b"INFO" + info_out) + chunk("LIST", b"sdta" + sdta_out)
            + chunk("LIST", b"pdta" + pdta_out))
    with open(path, "wb") as f:
        f.write(chunk("RIFF", body))


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    source, out, songs = argv[1], argv[2], argv[3:]
    usage = Usage()
    try:
        for song in songs:
            song_usage(song, usage)
    except (IndexError, struct.error):
        fail("a song is cut short")
    try:
        info, sdta, pdta = read_soundfont(source)
    except (IndexError, struct.error):
        fail(f"{source} is cut short")
    info, sdta, records = subset(info, sdta, pdta, usage)
    write_soundfont(out, info, sdta, records, source.rsplit("/", 1)[-1])


if __name__ == "__main__":
    main(sys.argv)
