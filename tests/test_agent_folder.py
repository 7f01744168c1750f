"""An agent id maps to one safe folder name, the same for every store."""
import os
import re

import pytest
from hypothesis import example, given
from hypothesis import strategies as st

from quarrin_mcp import _parity


@pytest.mark.parametrize(
    "agent_id, folder",
    [
        ("claude", "claude"),
        ("Claude-Code_2", "Claude-Code_2"),  # case, "-" and "_" kept
        ("agent.v1", "agent_v1"),
        ("a b\tc", "a_b_c"),
        ("../x", "___x"),
        ("..", "__"),
        (".", "_"),
        ("/etc/passwd", "_etc_passwd"),
        ("C:\\tmp", "C__tmp"),
        ("x\0y", "x_y"),
        ("\u00e9t\u00e9", "\u00e9t\u00e9"),  # Latin
        ("\u0410\u0433\u0435\u043d\u0442", "\u0410\u0433\u0435\u043d\u0442"),  # Cyrillic
        ("\u4ee3\u7406", "\u4ee3\u7406"),  # Han
        ("\u0639\u0645\u064a\u0644", "\u0639\u0645\u064a\u0644"),  # Arabic
        ("\u3042\u30a2", "\u3042\u30a2"),  # Hiragana, Katakana
        ("\u01c5\u02b0", "\u01c5\u02b0"),  # title-case and modifier letters
        ("x\u00b2", "x\u00b2"),  # superscript two has a numeric type
        ("\u00bd\u2160\u0663", "\u00bd\u2160\u0663"),  # vulgar fraction, Roman numeral, Arabic-Indic digit
        ("bot\U0001f916", "bot_"),  # emoji: one character, one "_"
        ("e\u0301", "e_"),  # a combining mark is not a letter
        ("a\u00a0b\u3000c", "a_b_c"),
        ("\u2028", "_"),
    ],
)
def test_folder_names(agent_id, folder):
    assert _parity.agent_folder_name(agent_id) == folder


@given(st.text(st.characters(blacklist_categories=("Cs",)), min_size=1))
@example("\U0001f916")
def test_folder_name_is_the_hosts_word_substitution(agent_id):
    name = _parity.agent_folder_name(agent_id)
    assert name == re.sub(r"[^\w\-]", "_", agent_id)
    assert len(name) == len(agent_id)


@pytest.mark.parametrize("agent_id", ["..", ".", "../x", "../../etc", "a/../../b", "/abs", "./.", "..\u2215x"])
def test_folder_stays_inside_its_parent(tmp_path, agent_id):
    name = _parity.agent_folder_name(agent_id)
    assert name not in (".", "..") and os.sep not in name
    target = (tmp_path / name).resolve()
    assert target.parent == tmp_path.resolve()


def test_empty_agent_id_is_refused():
    with pytest.raises(ValueError) as info:
        _parity.agent_folder_name("")
    assert type(info.value) is ValueError
    assert str(info.value) == "agent_id cannot be empty"


def test_agent_id_must_be_str():
    with pytest.raises(TypeError, match="^agent_id must be str, not NoneType$"):
        _parity.agent_folder_name(None)
