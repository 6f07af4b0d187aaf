"""A first look at tev_dsl."""
import tev_dsl

print(f"tev_dsl {tev_dsl.__version__}")
print("exports:", ", ".join(tev_dsl.__all__[1:]) or "(none yet)")
