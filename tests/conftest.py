"""Shared fixtures for the engine's Python tests."""
