"""Writes the Unicode property tables of the core from the host's own str
methods and unicodedata, so the engine agrees with the host on every code
point.

Usage: gen_unicode_tables.py OUTPUT.inc

Layout: every code point maps to one record (flags, general category, digit
value, lower and upper case mapping) through a two-stage table:
    record = kRecords[kStage2[(kStage1[cp >> kShift] << kShift) + (cp & mask)]]
Case mappings are stored as deltas (cp + delta), so runs of letters share a
record; a mapping to several code points is an offset into kSpecialCase,
which holds the length followed by the code points.
"""
import sys
import unicodedata

# Flag bits; unicode.h declares the same values (on the C++ side as Flag).
FLAGS = [
    ("kSpace", lambda c: c.isspace()),
    ("kAlnum", lambda c: c.isalnum()),
    ("kDecimal", lambda c: c.isdecimal()),
    ("kDigit", lambda c: c.isdigit()),
    ("kNumeric", lambda c: c.isnumeric()),
    ("kAlpha", lambda c: c.isalpha()),
    ("kUpper", lambda c: c.isupper()),
    ("kLower", lambda c: c.islower()),
    ("kTitle", lambda c: unicodedata.category(c) == "Lt"),
    ("kCased", None),            # filled from the final-sigma probes below
    ("kCaseIgnorable", None),    # likewise
    ("kLineBreak", lambda c: len(("a" + c + "b").splitlines()) == 2),
    ("kPrintable", lambda c: c.isprintable()),
    ("kIdStart", lambda c: c.isidentifier()),
    ("kIdContinue", lambda c: ("a" + c).isidentifier()),
    ("kWord", lambda c: c.isalnum() or c == "_"),
]
FLAG_BIT = {name: 1 << i for i, (name, _) in enumerate(FLAGS)}
LOWER_SPECIAL = 1 << 30
UPPER_SPECIAL = 1 << 31

# Order of unicode::Category.
CATEGORIES = ["Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No",
              "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So",
              "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"]
CATEGORY_INDEX = {name: i for i, name in enumerate(CATEGORIES)}

SIGMA = "\u03a3"
FINAL_SIGMA = "\u03c2"


def sigma_context(c):
    """(cased, case_ignorable) as the host's str.lower sees them.

    The host does not expose the Cased and Case_Ignorable properties, but
    lower() applies them to a capital sigma: after a cased letter (skipping
    case-ignorables) it becomes a final sigma. Two probes tell the cases
    apart: "a" c SIGMA is final unless c is neither ignorable nor cased, and
    c SIGMA alone is final only if c is cased and not ignorable. A character
    that is ignorable is skipped whether or not it is cased, so for an
    ignorable one "cased" is taken from the Unicode definition (Lowercase,
    Uppercase or Lt).
    """
    after_letter = ("a" + c + SIGMA).lower()[-1] == FINAL_SIGMA
    alone = (c + SIGMA).lower()[-1] == FINAL_SIGMA
    if alone:
        return True, False
    if after_letter:
        return c.islower() or c.isupper() or c.istitle(), True
    return False, False


def main():
    out_path = sys.argv[1]
    special = [0]      # index 0 is never used, so 0 can mean "none"
    special_index = {}

    def special_offset(text):
        key = tuple(ord(ch) for ch in text)
        if key not in special_index:
            special_index[key] = len(special)
            special.append(len(key))
            special.extend(key)
        return special_index[key]

    funcs = [(FLAG_BIT[name], fn) for name, fn in FLAGS if fn is not None]
    cased_bit, ignorable_bit = FLAG_BIT["kCased"], FLAG_BIT["kCaseIgnorable"]
    records = []
    record_index = {}
    per_cp = []
    ascii_flags = []
    for cp in range(0x110000):
        c = chr(cp)
        flags = 0
        for bit, fn in funcs:
            if fn(c):
                flags |= bit
        cased, ignorable = sigma_context(c)
        if cased:
            flags |= cased_bit
        if ignorable:
            flags |= ignorable_bit
        lower, upper = c.lower(), c.upper()
        if len(lower) == 1:
            lower_field = ord(lower) - cp
        else:
            flags |= LOWER_SPECIAL
            lower_field = special_offset(lower)
        if len(upper) == 1:
            upper_field = ord(upper) - cp
        else:
            flags |= UPPER_SPECIAL
            upper_field = special_offset(upper)
        digit = unicodedata.digit(c, -1)
        category = CATEGORY_INDEX[unicodedata.category(c)]
        rec = (flags, lower_field, upper_field, category, digit)
        idx = record_index.get(rec)
        if idx is None:
            idx = record_index[rec] = len(records)
            records.append(rec)
        per_cp.append(idx)
        if cp < 0x80:
            ascii_flags.append(flags)

    # Pick the block size that gives the smallest pair of stages.
    rec_width = 1 if len(records) <= 0x100 else 2
    best = None
    for shift in range(4, 11):
        size = 1 << shift
        blocks, stage1, stage2 = {}, [], []
        for start in range(0, 0x110000, size):
            block = tuple(per_cp[start:start + size])
            if block not in blocks:
                blocks[block] = len(blocks)
                stage2.extend(block)
            stage1.append(blocks[block])
        s1_width = 1 if len(blocks) <= 0x100 else 2
        total = len(stage1) * s1_width + len(stage2) * rec_width
        if best is None or total < best[0]:
            best = (total, shift, stage1, stage2, s1_width)
    _, shift, stage1, stage2, s1_width = best

    def ctype(width):
        return "uint8_t" if width == 1 else "uint16_t"

    def array(decl, values, per_line=16):
        lines = [decl + " = {"]
        for i in range(0, len(values), per_line):
            lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
        lines.append("};")
        return "\n".join(lines)

    parts = [
        "// Generated by tools/gen_unicode_tables.py from the host's unicodedata",
        f"// (Unicode {unicodedata.unidata_version}). Do not edit.",
        f"// {len(records)} records, block size {1 << shift}, "
        f"{best[0] + len(records) * 16} bytes of tables.",
        "",
        f'constexpr char kUnicodeVersion[] = "{unicodedata.unidata_version}";',
        f"constexpr int kShift = {shift};",
        f"constexpr uint32_t kLowerSpecial = {LOWER_SPECIAL}u;",
        f"constexpr uint32_t kUpperSpecial = {UPPER_SPECIAL}u;",
        "",
    ]
    for name, _ in FLAGS:
        parts.append(f"static_assert(static_cast<uint32_t>(Flag::{name}) == {FLAG_BIT[name]}u);")
    parts.append("")
    parts.append("constexpr Record kRecords[] = {")
    for flags, lower, upper, category, digit in records:
        parts.append(f"    {{{flags}u, {lower}, {upper}, {category}, {digit}}},")
    parts.append("};")
    parts.append(array(f"constexpr {ctype(s1_width)} kStage1[{len(stage1)}]", stage1))
    parts.append(array(f"constexpr {ctype(rec_width)} kStage2[{len(stage2)}]", stage2))
    parts.append(array(f"constexpr char32_t kSpecialCase[{len(special)}]", special))
    parts.append(array("constexpr uint32_t kAsciiFlagsData[128]", ascii_flags, 8))
    text = "\n".join(parts) + "\n"
    with open(out_path, "w", encoding="ascii") as f:
        f.write(text)


if __name__ == "__main__":
    main()
