/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The service's public web address, a build setting. */
  readonly VITE_QV_SERVICE_URL?: string;
}
