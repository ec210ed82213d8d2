# Quorvane desktop: `make run` and `make test` on a fresh Debian 12 machine.
SHELL := /bin/bash
ROOT := $(abspath .)
export PATH := $(ROOT)/node_modules/.bin:$(PATH)
JOBS ?= $(shell nproc)

DEV_PORT ?= 8787
TEST_SERVICE_PORT ?= 18787
# The public half of the test-only update key in desktop/tests/fixtures/update-test-key.json.
TEST_UPDATE_PUBKEY := dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0Q1MTU5MEE1MjUzRUEzOQpSV1ROVVZrS1VsUHFPZC9BV0dwdWFFbGpFRHpnQkgvRDZOWmREcWFWd3Y5Z2ZKK09scjBydEVyUAo=
RUN_BUILD := desktop/build
TEST_BUILD := desktop/build-test

.PHONY: help setup client-scripts client-run client-test run-build test-build run test test-unit test-client test-devservice test-e2e clean

help: ## list the targets
	@grep -E '^[a-z0-9-]+:.*## ' $(firstword $(MAKEFILE_LIST)) | sed -E 's/^([a-z0-9-]+):.*## /\1\t/' | expand -t 18

setup: ## install the missing Debian and npm packages
	@bash scripts/setup.sh

# The runtime and agent scripts are the same for every build; the web client
# is built per service URL, into its own folder.
client-scripts: setup
	cd client && node scripts/build-runtime.mjs && node scripts/build-cli.mjs

client-run: client-scripts
	cd client && VITE_QV_SERVICE_URL=http://localhost:$(DEV_PORT) vite build --outDir dist-desktop --emptyOutDir --logLevel warn

client-test: client-scripts
	cd client && VITE_QV_SERVICE_URL=http://localhost:$(TEST_SERVICE_PORT) vite build --outDir dist-desktop-test --emptyOutDir --logLevel warn

# The program for `make run`: talks to the local devservice.
run-build: client-run ## build the program for `make run` (desktop/build)
	cmake -S desktop -B $(RUN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF \
	  -DQV_CLIENT_DIST=$(ROOT)/client/dist-desktop \
	  -DQV_SERVICE_URL=http://localhost:$(DEV_PORT) -DQV_SERVICE_DOMAIN=localhost >/dev/null
	cmake --build $(RUN_BUILD) -j$(JOBS)

# The test build: unit tests, and the program with WebDriver automation on.
test-build: client-test ## build the unit tests and the program the tests drive (desktop/build-test)
	cmake -S desktop -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=ON -DQV_AUTOMATION=ON \
	  -DQV_CLIENT_DIST=$(ROOT)/client/dist-desktop-test -DQV_UPDATE_PUBKEY=$(TEST_UPDATE_PUBKEY) \
	  -DQV_SERVICE_URL=http://localhost:$(TEST_SERVICE_PORT) -DQV_SERVICE_DOMAIN=localhost >/dev/null
	cmake --build $(TEST_BUILD) -j$(JOBS)

# Without a display it stops before building, with a one-line hint.
run: ## build, then start devservice and the program; ARGS='qv://…' hands it a link
	@bash scripts/run.sh --check-session
	@$(MAKE) --no-print-directory run-build
	@bash scripts/run.sh $(DEV_PORT) $(RUN_BUILD)/quorvane $(ARGS)

test: test-build ## build everything and run every test (what CI runs)
	$(MAKE) --no-print-directory test-unit test-client test-devservice test-e2e

test-unit: ## the native unit tests (ctest; needs test-build)
	ctest --test-dir $(TEST_BUILD) --output-on-failure -j$(JOBS)

test-client: ## the web client's tests (Vitest)
	npm test -w client

test-devservice: ## devservice's tests
	npm test -w devservice

test-e2e: ## the end-to-end tests of the real program under Xvfb (needs test-build)
	QV_BINARY=$(ROOT)/$(TEST_BUILD)/quorvane QV_SERVICE_PORT=$(TEST_SERVICE_PORT) \
	  xvfb-run -a -s "-screen 0 1600x1000x24" node --test --test-concurrency=1 --test-timeout=180000 'e2e/tests/*.test.mjs'

clean: ## remove the builds
	rm -rf $(RUN_BUILD) $(TEST_BUILD) client/dist-desktop client/dist-desktop-test client/dist-runtime client/dist-cli
