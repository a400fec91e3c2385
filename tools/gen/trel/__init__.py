"""The record schema generator's modules (tools/gen/trelgen.py is the command)."""
