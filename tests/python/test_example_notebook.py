"""examples/workflow.ipynb runs from its first cell to its last, in a kernel
of the tests' own interpreter, without a warning in its outputs."""

import sys

import pytest

from conftest import EXAMPLES

NOTEBOOK = EXAMPLES / "workflow.ipynb"

# What the notebook imports beyond cokmap: without one of them it cannot run.
NEEDED = ["nbformat", "nbconvert", "ipykernel", "geopandas", "matplotlib", "rioxarray", "sklearn",
          "distributed"]


@pytest.fixture
def kernel_of_this_interpreter(tmp_path, monkeypatch):
    """A kernel named python3 that runs sys.executable, found first: the
    system's python3 kernel may be another interpreter, without the module.
    The skips are here, not at the module's top, where pytest would collect
    no test and fail the run."""
    for module in NEEDED:
        pytest.importorskip(module, reason=f"the notebook's test needs {module} (tools/packages)")
    from ipykernel.kernelspec import write_kernel_spec
    write_kernel_spec(tmp_path / "kernels" / "python3")
    monkeypatch.setenv("JUPYTER_PATH", str(tmp_path))
    # The kernel's debugger warns on stderr about frozen modules at start.
    monkeypatch.setenv("PYDEVD_DISABLE_FILE_VALIDATION", "1")
    return "python3"


def stderr_of(notebook):
    return ["".join(output.get("text", "")) for cell in notebook.cells
            if cell.cell_type == "code" for output in cell.outputs
            if output.get("name") == "stderr"]


def test_the_workflow_notebook_runs_without_warnings(kernel_of_this_interpreter):
    import nbformat
    from nbconvert.preprocessors import ExecutePreprocessor

    notebook = nbformat.read(NOTEBOOK, as_version=4)
    # Stored outputs would go stale with every change of the package, and
    # their figures would bloat the repository: the notebook ships empty.
    assert all(not cell.get("outputs") for cell in notebook.cells if cell.cell_type == "code")
    assert notebook.metadata.kernelspec.name == "python3"

    runner = ExecutePreprocessor(timeout=300, kernel_name=kernel_of_this_interpreter)
    runner.preprocess(notebook, {"metadata": {"path": str(EXAMPLES)}})

    outputs = [cell.outputs for cell in notebook.cells if cell.cell_type == "code"]
    assert outputs[0], "the first cell prints the version"
    figures = sum("image/png" in output.get("data", {}) for cell in outputs for output in cell)
    assert figures == 4, "samples, variograms, the maps and the cross-validation"
    text = "".join(output.get("text", "") for cell in outputs for output in cell)
    assert "the chunked estimate equals the one above; its CRS: EPSG:28992" in text
    assert "CRS of the result: EPSG:28992" in text
    warned = [t for t in stderr_of(notebook) if "Warning" in t]
    assert not warned, f"{sys.executable}: {warned}"
