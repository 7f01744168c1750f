"""Stand-in for the outside module ``nimbrel.models``.

The real module belongs to the host package, not to this engine. The memory
store imports three record names from it and uses none of them; this small
file supplies them as plain records so that the package imports and its
tests run:

- ``MemoryEntry``: one remembered statement of an agent;
- ``Checkpoint``: a saved state of an agent's memories;
- ``ActivityLog``: one entry of an agent's activity log.
"""


class _Record(dict):
    """A record kept as the keys it was built with."""

    def __init__(self, **fields):
        super().__init__(fields)

    def to_dict(self):
        return dict(self)


class MemoryEntry(_Record):
    """One memory record."""


class Checkpoint(_Record):
    """One checkpoint record."""


class ActivityLog(_Record):
    """One activity log entry."""
