"""The genetic operators beyond the command line's, by name in vostek.train: the
defaults are the command line's run, bit for bit; each other choice is the same run
on any number of threads, reports its counters, and a wrong name or size is refused."""

import numpy as np
import pytest

pytest.importorskip("vostek._core", reason="vostek._core is not built")

import vostek  # noqa: E402


@pytest.fixture(scope="module")
def rings():
    rng = np.random.default_rng(4)
    angle = rng.uniform(0, 2 * np.pi, 300)
    radius = np.where(np.arange(300) < 140, 1.0, 0.45) + rng.normal(0, 0.1, 300)
    X = np.float32(np.column_stack([radius * np.cos(angle), radius * np.sin(angle)]))
    return X[:140], X[140:]


def run(rings, threads=1, **operators):
    X1, X2 = rings
    return vostek.train(X1, X2, vostek.Network.from_sizes([2, 6, 1]), 40, population=12, mutation=2,
                        normalization="minmax", seed=5, threads=threads, validation="carve", **operators)


CHOICES = [
    dict(selection="tournament", tournament_size=3, elitism=2, crossover_operator="uniform"),
    dict(mutation_operator="step", step_rule="self_adaptive", step_size=0.05, stagnation="grow", patience=3),
    dict(mutation_operator="step", step_rule="one_fifth", stagnation="restart", patience=2, elitism=1),
]


def fingerprint(result):
    return ([(e.best_fitness, e.mean1, e.mean2, e.total_fitness) for e in result.history],
            result.network.to_text(), result.best_network.to_text() if result.best_network else None)


def test_the_command_lines_operators_by_name_are_the_default_run(rings):
    named = run(rings, selection="roulette", elitism=0, crossover_operator="cuts", mutation_operator="bitflip",
                step_rule="fixed", stagnation="none")
    assert fingerprint(named) == fingerprint(run(rings))
    assert named.genetic == {"step_level": 0, "restarts": 0, "growths": 0, "base_size": 12}


@pytest.mark.parametrize("choice", CHOICES, ids=["tournament", "self_adaptive_grow", "one_fifth_restart"])
def test_each_choice_is_one_run_on_any_number_of_threads(rings, choice):
    one = run(rings, **choice)
    assert fingerprint(one) != fingerprint(run(rings))
    assert fingerprint(run(rings, threads=3, **choice)) == fingerprint(one)
    if choice.get("stagnation") == "grow":
        assert one.genetic["growths"] > 0 and one.genetic["base_size"] > 12
    if choice.get("stagnation") == "restart":
        assert one.genetic["restarts"] > 0


@pytest.mark.parametrize("settings, text", [
    (dict(selection="best"), "unknown selection 'best'"),
    (dict(crossover_operator=2), "unknown crossover_operator 2"),
    (dict(tournament_size=1, selection="tournament"), "tournament_size must be at least 2"),
    (dict(step_rule="one_fifth"), 'an adaptive step rule needs mutation "step"'),
    (dict(mutation_operator="step", step_size=0.0), "step_size must be a finite number above 0"),
    (dict(stagnation="restart", patience=0), "patience must be at least 1"),
])
def test_refusals_name_the_setting(rings, settings, text):
    with pytest.raises(ValueError, match=text.replace("(", r"\(")):
        run(rings, **settings)
