"""python3 -m zq_data convert, and where the package finds the module."""

import os
import subprocess
import sys

import pytest

import zq_data as z
from conftest import data_file, source_file

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(*args, stdin=None, env=None):
    environment = dict(os.environ, PYTHONPATH=PACKAGE_DIR, **(env or {}))
    return subprocess.run([sys.executable, "-m", "zq_data", *args], input=stdin,
                          capture_output=True, env=environment, check=False)


def test_convert_json_to_xml_as_the_library_does(cpp):
    path = data_file("json", "python_compact.json")
    done = run("convert", "--from", "json", "--to", "xml", path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == cpp(3, 1, path).bytes


def test_convert_from_stdin_to_a_file_with_flags(tmp_path):
    out = tmp_path / "out.xml"
    done = run("convert", "--from", "json", "--to", "xml", "--flags", "0x1000", "-o", str(out), "-",
               stdin=b'{"a":"b"}')
    assert done.returncode == 0, done.stderr
    assert out.read_bytes() == z.dumps({"a": "b"}, "xml", flags=z.Flag.XML_TRIM)


def test_convert_binary_with_a_template(tmp_path):
    shape = data_file("json", "python_records.json")
    blob = tmp_path / "records.bin"
    assert run("convert", "--from", "json", "--to", "bin", "-o", str(blob), shape).returncode == 0
    back = run("convert", "--from", "bin", "--template", shape, "--to", "json", str(blob))
    assert back.returncode == 0, back.stderr
    with open(shape, "rb") as f:
        assert back.stdout == f.read()
    refused = run("convert", "--from", "bin", "--to", "json", str(blob))
    assert refused.returncode != 0 and b"--template" in refused.stderr


def test_convert_reports_the_codec_error():
    done = run("convert", "--from", "json", "--to", "xml", "-", stdin=b"{x")
    assert done.returncode == 1 and done.stdout == b""
    assert b"25000021" in done.stderr and b"text syntax error" in done.stderr


def test_module_path_by_argument_and_environment(module, tmp_path):
    code = "import zq_data; print(zq_data.default_module().path)"
    by_env = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env=dict(os.environ, PYTHONPATH=PACKAGE_DIR), check=True)
    assert by_env.stdout.strip() == module.path
    missing = str(tmp_path / "nowhere.so")
    done = run("--module", missing, "convert", "--from", "json", "--to", "xml", "-", stdin=b"1")
    assert done.returncode == 1 and b"nowhere.so" in done.stderr
    env = {k: v for k, v in os.environ.items() if k != "ZQ_DATA_MODULE"}
    env["PYTHONPATH"] = PACKAGE_DIR
    unset = subprocess.run([sys.executable, "-c", "import zq_data; zq_data.Data()"],
                           capture_output=True, text=True, env=env, cwd=tmp_path, check=False)
    if not any(os.path.isfile(p) for p in z._native.installed_module_paths()):
        assert unset.returncode != 0 and "ZQ_DATA_MODULE" in unset.stderr
    else:
        pytest.skip("an installed module is on this machine")


def test_installed_location(module, tmp_path):
    # <prefix>/lib/python3/dist-packages/zq_data finds <prefix>/lib/zq_data/zq_data.so.
    import shutil

    prefix = tmp_path / "prefix"
    packages = prefix / "lib" / "python3" / "dist-packages"
    shutil.copytree(os.path.join(PACKAGE_DIR, "zq_data"), packages / "zq_data")
    (prefix / "lib" / "zq_data").mkdir(parents=True)
    os.symlink(module.path, prefix / "lib" / "zq_data" / "zq_data.so")
    env = {k: v for k, v in os.environ.items() if k != "ZQ_DATA_MODULE"}
    env["PYTHONPATH"] = str(packages)
    code = "import zq_data; zq_data.Data(); print(zq_data.default_module().path)"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          cwd=tmp_path, check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(prefix / "lib" / "zq_data" / "zq_data.so")


def test_convert_the_example_record_with_its_shape():
    record = source_file("examples", "record.bin")
    with open(source_file("examples", "record.json"), "rb") as f:
        expected = f.read()
    done = run("convert", "--from", "bin", "--shape", "@" + source_file("examples", "record.shape"),
               "--to", "json", record)
    assert done.returncode == 0, done.stderr
    assert done.stdout == expected


@pytest.mark.parametrize(
    "args,stdin,message",
    [
        (["--from", "json", "--to", "xml", "-"], b"", b"reading - as json: the input is empty"),
        (["--from", "json", "--to", "xml", "-"], b"[1]x", b"followed by other bytes"),
        (["--from", "json", "--to", "xml", "-o", "/nonexistent/dir/out", "-"], b"[1]",
         b"writing /nonexistent/dir/out"),
        (["--from", "json", "--to", "ini", "-"], b"[1]", b"writing it as ini: Encode failed"),
        (["--from", "bin", "--shape", "{a:u9}", "--to", "json", "-"], b"\0", b"shape, at character 3"),
        (["--from", "http", "--to", "json", "-"], b"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n",
         b"25000021"),
    ],
)
def test_convert_failures_name_the_step(args, stdin, message):
    done = run("convert", *args, stdin=stdin)
    assert done.returncode == 1 and done.stdout == b""
    assert message in done.stderr and b"Traceback" not in done.stderr


def test_convert_usage_errors():
    for args in (["--from", "log", "--to", "xml", "-"],  # the log rendering has no decoder
                 ["--from", "bin", "--to", "json", "-"],
                 ["--from", "bin", "--shape", "u8", "--template", "t", "--to", "json", "-"]):
        done = run("convert", *args, stdin=b"1")
        assert done.returncode == 2 and b"usage" in done.stderr, args


def test_convert_reads_with_input_flags():
    head = b"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n"  # the answer to a HEAD request
    done = run("convert", "--from", "http", "--in-flags", "0x10000000", "--to", "json", "-",
               stdin=head)
    assert done.returncode == 0, done.stderr
    assert done.stdout == b'{"Status-Line":{"HTTP-Version":"HTTP/1.0","Status-Code":"200",' \
                          b'"Reason-Phrase":"OK"},"Header":{"Content-Length":"5"}}'
