export * from './request.ts';
export * from './pathParts.ts';
export * from './serviceApi.ts';
