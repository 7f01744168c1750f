"""The host's clock around engine calls, for tests that check a local time the
engine made, so that a check gives one verdict at every instant.

The engine's local times are naive, as the host's datetime.now() gives them.
Held against two such readings of the host's (`before <= stamp <= after`),
a stamp fails when the clocks go back between them (a zone leaving summer
time shows the same local hour twice, so the later reading is the smaller).
Here the readings are instants (time.time_ns(), the clock datetime.now()
reads too), and a stamp passes when the host's own datetime, in the zone the
process has at the check, reads it as an instant inside them: under either
reading of a repeated hour (fold 0 or 1). Midnight, a month's or a year's
end and a change of offset between the readings change nothing.
"""
from __future__ import annotations

import datetime
import time


def now_micros() -> int:
    """The host's wall clock in whole microseconds since the epoch, rounded
    down, as datetime.now() takes it."""
    return time.time_ns() // 1000


def instants(stamp: datetime.datetime) -> set:
    """The epoch microseconds the naive local time `stamp` may stand for, by
    the host's datetime in the process's zone now: one, or two in a repeated
    hour."""
    micros = stamp.microsecond
    whole = stamp.replace(microsecond=0)
    return {int(whole.replace(fold=fold).timestamp()) * 10**6 + micros for fold in (0, 1)}


def local(micros: int) -> datetime.datetime:
    """The naive local time of an instant, as the host's datetime gives it."""
    seconds, rest = divmod(micros, 10**6)
    return datetime.datetime.fromtimestamp(seconds).replace(microsecond=rest)


def _naive(stamp) -> datetime.datetime:
    return stamp if isinstance(stamp, datetime.datetime) else datetime.datetime.fromisoformat(stamp)


def in_order(*stamps) -> bool:
    """Whether naive local times the host's clock gave one after another (as
    datetimes or ISO texts) are in that order as instants: each not before
    the one before it, under either reading of a repeated hour. (Compared as
    texts, a stamp made just after clocks go back is the smaller.)"""
    readings = [instants(_naive(s)) for s in stamps]
    return all(max(later) >= min(earlier) for earlier, later in zip(readings, readings[1:]))


class Readings:
    """Readings of the host's clock taken before and after some calls:
    `with Readings() as clock: ...`, or start() and stop() by hand."""

    def __init__(self):
        self.before = now_micros()
        self.after = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self.after = now_micros()
        return self

    def holds(self, stamp, whole_seconds: bool = False) -> bool:
        """Whether `stamp` (a naive datetime, or its ISO text) is a local time
        the host's clock showed between the readings (the second reading is
        taken now if none was yet); with whole_seconds, a stamp cut to its
        second (as a name made with %S is) from the first reading's second
        on."""
        after = self.after if self.after is not None else now_micros()
        before = self.before - self.before % 10**6 if whole_seconds else self.before
        if isinstance(stamp, str):
            try:
                stamp = datetime.datetime.fromisoformat(stamp)
            except ValueError:
                return False
        if not isinstance(stamp, datetime.datetime) or stamp.tzinfo is not None:
            return False
        return any(before <= t <= after for t in instants(stamp))

    def shown(self) -> str:
        """The span, as local times, for a failure's message."""
        after = self.after if self.after is not None else now_micros()
        return f"a local time from {local(self.before).isoformat()} to {local(after).isoformat()}"

    def span_dates(self) -> set:
        """The local dates the host's clock showed between the readings."""
        after = self.after if self.after is not None else now_micros()
        return {local(self.before).date(), local(after).date()}
