"""Run by tests/test_faked_clock.py under tools/faked_clock.sh, never by the
suite itself: a test whose verdict depends on the hour, as a faked clock
must show. It holds a local date against UTC's, which differ from 18:15 UTC
on in Asia/Kathmandu (UTC+5:45) and agree at noon UTC."""
import datetime
import zoneinfo


def test_local_date_is_utc_date():
    now = datetime.datetime.now(datetime.timezone.utc)
    assert now.astimezone(zoneinfo.ZoneInfo("Asia/Kathmandu")).date() == now.date()
