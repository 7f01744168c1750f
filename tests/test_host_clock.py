"""The tests' checks of local times against the host's clock (host_clock.py)
give one verdict at every instant: across midnight and a year's end, and
where a zone's clocks go back and the same local hour comes twice, while
still refusing a local time the host's clock did not show between its
readings. Fixed instants, in zones set as the host sets them (TZ plus
time.tzset())."""
import datetime
import os
import time

import pytest

from host_clock import Readings, in_order, instants, local

# America/St_Johns leaves summer time (UTC-2:30) for UTC-3:30 at 02:00 local
# on 1 November 2026: 04:30 UTC. Local 01:00 to 02:00 comes twice.
FALL_BACK = int(datetime.datetime(2026, 11, 1, 4, 30, tzinfo=datetime.timezone.utc).timestamp()) * 10**6
NEW_YEAR = int(datetime.datetime(2027, 1, 1, tzinfo=datetime.timezone.utc).timestamp()) * 10**6


@pytest.fixture
def zone(monkeypatch):
    def set_zone(name):
        if not os.path.exists(os.path.join("/usr/share/zoneinfo", name)):
            pytest.skip(f"no time zone {name} (Debian package tzdata)")
        monkeypatch.setenv("TZ", name)
        time.tzset()
    yield set_zone
    monkeypatch.undo()
    time.tzset()


def readings(before, after):
    clock = Readings()
    clock.before, clock.after = before, after
    return clock


def test_a_repeated_hour_has_both_instants(zone):
    zone("America/St_Johns")
    half_hour = 1800 * 10**6
    assert instants(datetime.datetime(2026, 11, 1, 1, 30)) == {FALL_BACK - half_hour, FALL_BACK + half_hour}
    assert instants(datetime.datetime(2026, 11, 1, 0, 30, 0, 5)) == {FALL_BACK - 3 * half_hour + 5}
    assert local(FALL_BACK - 1) == datetime.datetime(2026, 11, 1, 1, 59, 59, 999999)
    assert local(FALL_BACK) == datetime.datetime(2026, 11, 1, 1, 0)


def test_readings_across_clocks_going_back(zone):
    zone("America/St_Johns")
    clock = readings(FALL_BACK - 100_000, FALL_BACK + 200_000)
    # As local times the second reading is the smaller: a plain comparison
    # of naive times holds nothing here.
    assert local(clock.before) > local(clock.after)
    assert clock.holds("2026-11-01T01:59:59.950000") and clock.holds("2026-11-01T01:00:00.150000")
    assert clock.holds(datetime.datetime(2026, 11, 1, 1, 0))
    for outside in ("2026-11-01T01:59:59.800000", "2026-11-01T01:00:00.300000", "2026-11-01T01:30:00",
                    "2026-11-01T00:59:59.999999", "2026-11-01T02:00:00"):
        assert not clock.holds(outside), outside
    assert in_order("2026-11-01T01:59:59.950000", "2026-11-01T01:00:00.150000")
    assert not in_order("2026-11-01T01:00:00.150000", "2026-11-01T00:59:59")


def test_readings_across_a_years_end(zone):
    zone("UTC")
    clock = readings(NEW_YEAR - 50_000, NEW_YEAR + 50_000)
    assert clock.holds("2026-12-31T23:59:59.950000") and clock.holds("2027-01-01T00:00:00.050000")
    assert not clock.holds("2026-12-31T23:59:59.949999") and not clock.holds("2027-01-01T00:00:00.050001")
    assert not clock.holds("2026-01-01T00:00:00") and not clock.holds("2027-12-31T23:59:59.950000")
    assert in_order("2026-12-31T23:59:59.999999", "2027-01-01T00:00:00", "2027-01-01T00:00:00")
    assert not in_order("2027-01-01T00:00:00", "2026-12-31T23:59:59.999999")


def test_a_local_time_is_read_in_the_zone_the_host_has_now(zone):
    # The same instant, the local time of UTC and of Asia/Kathmandu
    # (UTC+5:45): each holds only in its own zone.
    zone("UTC")
    clock = readings(NEW_YEAR - 1000, NEW_YEAR + 1000)
    assert clock.holds("2027-01-01T00:00:00") and not clock.holds("2027-01-01T05:45:00")
    zone("Asia/Kathmandu")
    assert clock.holds("2027-01-01T05:45:00") and not clock.holds("2027-01-01T00:00:00")


def test_whole_seconds_and_what_is_no_local_time(zone):
    zone("UTC")
    clock = readings(NEW_YEAR + 400_000, NEW_YEAR + 600_000)
    assert not clock.holds("2027-01-01T00:00:00")
    assert clock.holds("2027-01-01T00:00:00", whole_seconds=True)
    assert not clock.holds("2027-01-01T00:00:01", whole_seconds=True)
    for stamp in ("2027-01-01T00:00:00.500000+00:00", "not a time", "", None, 5):
        assert not clock.holds(stamp), stamp
    assert "2027-01-01T00:00:00.400000" in clock.shown()


def test_readings_taken_now_hold_the_hosts_now():
    with Readings() as clock:
        now = datetime.datetime.now()
    assert clock.holds(now) and clock.holds(now.isoformat())
    assert not clock.holds(now - datetime.timedelta(seconds=2))
