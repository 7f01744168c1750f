"""What the running host itself says in cases whose text changed between
CPython versions, so tests compare with the interpreter that runs them."""
import os
import shutil
import tempfile
import traceback


def rmtree_link_refusal(folder):
    """The last line of the host's report when shutil.rmtree(folder) meets a
    symbolic link in the folder's place ("OSError: Cannot call rmtree on a
    symbolic link" up to 3.12; 3.13 names the path instead)."""
    with tempfile.TemporaryDirectory() as place:
        os.mkdir(os.path.join(place, "target"))
        os.symlink("target", os.path.join(place, folder), target_is_directory=True)
        cwd = os.getcwd()
        os.chdir(place)
        try:
            shutil.rmtree(folder)
        except OSError as error:
            return traceback.format_exception_only(error)[-1].rstrip("\n")
        finally:
            os.chdir(cwd)
    raise AssertionError("shutil.rmtree removed a link in the folder's place")
