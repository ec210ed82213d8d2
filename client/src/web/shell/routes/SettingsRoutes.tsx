// /settings/*: the settings pages choose themselves from the rest of the path.
export { SettingsRoute as SettingsRoutes } from '../../settings/SettingsPage.tsx';
