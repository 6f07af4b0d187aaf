import tev_dsl


def test_version():
    assert tev_dsl.__version__ == "0.11.0"
