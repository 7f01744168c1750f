"""Placeholder: writes the Unicode table include for the core."""
import sys
with open(sys.argv[1], "w", encoding="ascii") as f:
    f.write("// generated\n")
